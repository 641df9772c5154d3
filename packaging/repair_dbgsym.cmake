# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS). cpack's -dbgsym
# packages list their file in md5sums by the absolute path of cpack's own staging folder,
# and carry no copyright: each is rebuilt with md5sums relative to its root, as dpkg
# writes it, and with /usr/share/doc/NAME-dbgsym a link to the documents of the package
# it depends on, as Debian's own debug packages have it.
find_program(DPKG_DEB dpkg-deb REQUIRED)
# The packages as made, before cpack moves them to the output folder.
set(debug_packages ${CPACK_PACKAGE_FILES})
list(FILTER debug_packages INCLUDE REGEX "-dbgsym_[^/]*\\.ddeb$")
foreach(ddeb IN LISTS debug_packages)
    get_filename_component(name "${ddeb}" NAME)
    string(REGEX REPLACE "-dbgsym_.*" "" package "${name}")
    set(root "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/repair/${package}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
    execute_process(COMMAND ${DPKG_DEB} -R "${ddeb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
    set(sums "")
    foreach(path IN LISTS files)
        file(MD5 "${root}/${path}" sum)
        string(APPEND sums "${sum}  ${path}\n")
    endforeach()
    file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK ${package} "${root}/usr/share/doc/${package}-dbgsym" SYMBOLIC)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${root}" "${ddeb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${root}")
endforeach()
