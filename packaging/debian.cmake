# The Debian package that cpack -G DEB builds from the install rules. Its Depends are
# computed from the programs' shared libraries by dpkg-shlibdeps (Debian: dpkg-dev);
# the Qt plugins the window loads at run time are named by hand, since no library
# links them.
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The Kelvara developers")
set(CPACK_PACKAGE_CONTACT "The Kelvara developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measure bodies of revolution from side-on pictures")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvara measures an object of circular cross-section from a side-on picture, as a \
body of revolution: diameter, height and volume, in pixels or in the unit of its true \
diameter. The window shows the picture with its edges marked; kelvara-measure measures \
many pictures at once, as a table, CSV or JSON.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kelvara.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugin (X11 and Wayland) and the readers of WebP, TIFF, ICNS,
# TGA and the other forms beyond Qt's own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins")
# The faces "Helvetica" and "Courier New" resolve to, for the window's own look.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-urw-base35, fonts-liberation2")

include(CPack)
