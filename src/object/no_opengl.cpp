// The GLX entry points that OpenCV's static core names for its OpenGL interop, which the
// object method never uses, for kelvara-measure alone: it links no graphics library.
// Each answers as GLX does where there is no OpenGL: no context, no display, no function.

extern "C" {

void *glXGetCurrentContext() {
    return nullptr;
}

void *glXGetCurrentDisplay() {
    return nullptr;
}

using GlFunction = void (*)();

GlFunction glXGetProcAddressARB(const unsigned char *) {
    return nullptr;
}

} // extern "C"
