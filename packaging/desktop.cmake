# Included from src/CMakeLists.txt, where the targets are.

set(kelvara_icon_svg ${PROJECT_SOURCE_DIR}/packaging/kelvara.svg)
set(kelvara_icon_sides 16 24 32 48 64 128 256)

# The window's icon: the SVG rendered at each size and built into the program, since Qt
# draws SVG only with an extra plugin.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icon_pngs)
    foreach(side IN LISTS kelvara_icon_sides)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${side}x${side}/kelvara.png)
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${side}x${side}
            COMMAND ${RSVG_CONVERT} --width ${side} --height ${side} --output ${png} ${kelvara_icon_svg}
            DEPENDS ${kelvara_icon_svg}
            VERBATIM)
        set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS kelvara-${side}.png)
        list(APPEND icon_pngs ${png})
    endforeach()
    qt_add_resources(kelvara_app kelvara_icons PREFIX /icons FILES ${icon_pngs})
else()
    message(WARNING "rsvg-convert (Debian: librsvg2-bin) not found: the window gets no icon")
endif()

if(NOT UNIX OR APPLE)
    return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvara.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT kelvara)
# The software centres' listing, whose launchable names the desktop entry above.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.kelvara.kelvara.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT kelvara)
install(FILES ${kelvara_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT kelvara)
if(RSVG_CONVERT)
    foreach(side IN LISTS kelvara_icon_sides)
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/icons/${side}x${side}/kelvara.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
                COMPONENT kelvara)
    endforeach()
endif()
# The Slurm job array, on PATH beside the tool it runs.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/kelvara-measure-slurm.sh
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kelvara-measure-slurm COMPONENT kelvara-measure)

# Each package's licence and changelog, where Debian looks for them; gzip -n, so that the
# same changelog gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
# The Slurm script's man page, written by hand.
set(slurm_page ${CMAKE_CURRENT_BINARY_DIR}/kelvara-measure-slurm.1.gz)
add_custom_command(
    OUTPUT ${slurm_page}
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/kelvara-measure-slurm.1 > ${slurm_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/kelvara-measure-slurm.1
    VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${changelog} ${slurm_page})
install(FILES ${slurm_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvara-measure)
foreach(package kelvara kelvara-measure)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            RENAME copyright COMPONENT ${package})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${package})
endforeach()

# Man pages made from each program's --help and --version, installed compressed.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
    message(WARNING "help2man not found: no man pages")
    add_custom_target(man_pages)
    return()
endif()
set(man_pages)
foreach(program kelvara kelvara-measure)
    if(program STREQUAL "kelvara")
        set(summary "measure a body of revolution from a side-on picture")
    else()
        set(summary "measure bodies of revolution in many pictures at once")
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
        OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary}
                --include=${PROJECT_SOURCE_DIR}/packaging/${program}.h2m --output=${page}
                $<TARGET_FILE:${program}>
        COMMAND ${GZIP} -9 -n -f -k ${page}
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m
        VERBATIM)
    list(APPEND man_pages ${page} ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
