#!/bin/sh
# Checks that the kelvara-measure package, for a cluster's nodes, pulls in no desktop:
# neither its Depends nor its program's own shared libraries name Qt Gui or Widgets (nor
# Qt Gui's plugins), X11, xcb, Wayland, EGL or GL.
# Usage: check_gui_free.sh PACKAGES_DIR (as check_package.sh leaves it)
set -eu
packages=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
set -- "$packages"/kelvara-measure_*.deb
[ -f "$1" ] || fail "no kelvara-measure_*.deb in $packages: run the test debian_package first"
deb=$1
# Package names, and below the libraries' own names (libglib is no GUI library).
gui='^(libqt6(gui|widgets|opengl)|qt6-(qpa|image-formats)-plugins|libx11-|libxcb|libwayland-|libegl|libgl1|libgl-|libgles|libglx|libopengl)'
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
found=$(echo "$depends" | grep -E "$gui" | tr '\n' ' ' || true)
[ -z "$found" ] || fail "kelvara-measure depends on GUI libraries: $found"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/bin/kelvara-measure
needed=$(readelf -d "$work/usr/bin/kelvara-measure" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
found=$(echo "$needed" | grep -Ei '^lib(qt6(gui|widgets|opengl)|x11|xcb|wayland-|egl\.|gl\.|glx|opengl|gles)' | tr '\n' ' ' || true)
[ -z "$found" ] || fail "kelvara-measure links GUI libraries: $found"
echo "kelvara-measure depends on and links no GUI library: $(echo "$depends" | tr '\n' ' ')"
