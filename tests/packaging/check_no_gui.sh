#!/bin/sh
# kelvara-measure links no graphics library: none of Qt Gui, Qt Widgets, X11, xcb, EGL,
# GL or Wayland among the libraries it names, nor among those they bring in.
binary="$1"
graphics='^(libQt6Gui|libQt6Widgets|libQt6OpenGL|libQt6Xcb|libX11|libX11-xcb|libxcb[^ ]*|libEGL|libGL|libGLX|libGLdispatch|libOpenGL|libwayland[^ ]*|libxkbcommon[^ ]*)\.so'
needed=$(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "readelf lists no library of $binary"; exit 1; }
status=0
for library in $needed; do
    if echo "$library" | grep -qE "$graphics"; then
        echo "kelvara-measure names $library"
        status=1
    fi
done
for library in $(ldd "$binary" | awk '{print $1}'); do
    if echo "$library" | grep -qE "$graphics"; then
        echo "kelvara-measure brings in $library"
        status=1
    fi
done
exit $status
