# The two Debian packages that cpack -G DEB builds from the install rules, one for each
# install component: kelvara, the window with its desktop entry, icon, metainfo and man
# page; kelvara-measure, the batch tool with its man page and the Slurm script, for a
# cluster's nodes, which need no desktop. Their Depends are computed from each package's
# programs by dpkg-shlibdeps (Debian: dpkg-dev); the Qt plugins the window loads at run
# time are named by hand, since no library links them.
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The Kelvara developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Whoever builds the packages maintains them: as Debian's own tools do, DEBFULLNAME and
# DEBEMAIL name them when set; otherwise the project's address.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(kelvara_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(kelvara_default_maintainer "The Kelvara developers <kelvara@kelvara.org>")
endif()
set(KELVARA_MAINTAINER "${kelvara_default_maintainer}" CACHE STRING
    "The Maintainer of the Debian packages, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${KELVARA_MAINTAINER}")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvara kelvara-measure)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped programs, their debug information in kelvara-dbgsym and
# kelvara-measure-dbgsym (.ddeb), as Debian's own packages have it: cpack strips what it
# moves there itself, so CPACK_STRIP_FILES, which would strip first, stays off.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/repair_dbgsym.cmake)

set(CPACK_DEBIAN_KELVARA_PACKAGE_NAME kelvara)
set(CPACK_DEBIAN_KELVARA_DESCRIPTION
    "measure bodies of revolution from side-on pictures
Kelvara measures an object of circular cross-section from a side-on picture,
as a body of revolution: diameter, height and volume, in pixels or in the
unit of its true diameter. The window shows the picture with the edges it
found marked in red.
.
The batch tool, kelvara-measure, is in a package of its own.")
# The window's platform plugin (X11 and Wayland); the pictures it decodes itself.
set(CPACK_DEBIAN_KELVARA_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The faces "Helvetica" and "Courier New" resolve to, for the window's own look.
set(CPACK_DEBIAN_KELVARA_PACKAGE_RECOMMENDS "fonts-urw-base35, fonts-liberation2")
set(CPACK_DEBIAN_KELVARA_PACKAGE_SUGGESTS kelvara-measure)

set(CPACK_DEBIAN_KELVARA-MEASURE_PACKAGE_NAME kelvara-measure)
set(CPACK_DEBIAN_KELVARA-MEASURE_DESCRIPTION
    "measure bodies of revolution in many pictures at once
kelvara-measure measures objects of circular cross-section from side-on
pictures, as bodies of revolution, with no window: diameter, height and
volume of each picture, as a table, CSV, JSON or JSON Lines. It shards a
long list over many machines and resumes an interrupted run.
.
kelvara-measure-slurm runs it as a Slurm job array, one shard a task.")

include(CPack)
