# Debian's build flags (dpkg-buildflags, with every hardening feature) for the programs
# that the packages ship: stack protector, fortified functions, format checks, a
# read-only relocation table bound at start, and debug information, which cpack moves
# to the -dbgsym packages. Not with the sanitizers or the fuzzer, which bring their own,
# nor in a Debug build, where _FORTIFY_SOURCE has no effect and only warns.
option(KELVARA_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags" ON)
set(KELVARA_HARDENED OFF)
if(NOT KELVARA_DEBIAN_BUILDFLAGS OR KELVARA_SANITIZE OR KELVARA_FUZZ OR MSVC)
    return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags (Debian: dpkg-dev) not found: no Debian hardening flags")
    return()
endif()

function(kelvara_debian_flags kind output)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses the optimisation; the prefix map dpkg-buildflags gives is of
    # the folder it ran in, not of the sources.
    list(FILTER flags EXCLUDE REGEX "^-O[0-9s]?$|^-ffile-prefix-map=")
    set(${output} ${flags} PARENT_SCOPE)
endfunction()

kelvara_debian_flags(CPPFLAGS cpp_flags)
kelvara_debian_flags(CXXFLAGS cxx_flags)
kelvara_debian_flags(LDFLAGS link_flags)
set(optimised $<NOT:$<CONFIG:Debug>>)
add_compile_options("$<${optimised}:${cpp_flags};${cxx_flags};-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
add_link_options("$<${optimised}:${link_flags}>")
set(KELVARA_HARDENED ON)
