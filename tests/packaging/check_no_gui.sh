#!/bin/sh
# kelvara-measure links no graphics library: none of Qt Gui, Qt Widgets, X11, xcb, EGL,
# GL or Wayland among the libraries it names, nor among those they bring in. Debian's
# OpenCV core (the object method's) names libGLX, which brings X11 and xcb: those are
# named here, and fail the check only if the program brings them in another way.
binary="$1"
graphics='^(libQt6Gui|libQt6Widgets|libQt6OpenGL|libQt6Xcb|libX11|libX11-xcb|libxcb[^ ]*|libEGL|libGL|libGLX|libGLdispatch|libOpenGL|libwayland[^ ]*|libxkbcommon[^ ]*)\.so'
status=0
needed=$(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "readelf lists no library of $binary"; exit 1; }
for library in $needed; do
    if echo "$library" | grep -qE "$graphics"; then
        echo "kelvara-measure names $library"
        status=1
    fi
done
opencv=$(ldd "$binary" | awk '/libopencv_core/ {print $3}')
through_opencv=$( [ -n "$opencv" ] && ldd "$opencv" | awk '{print $1}')
for library in $(ldd "$binary" | awk '{print $1}'); do
    echo "$library" | grep -qE "$graphics" || continue
    if echo "$through_opencv" | grep -qxF "$library"; then
        echo "note: $library comes in through OpenCV's core ($opencv) only"
    else
        echo "kelvara-measure brings in $library"
        status=1
    fi
done
exit $status
