# OpenCV's core and imgproc, which the object method of kelvara-measure uses, as the
# target kelvara_opencv. Debian's libopencv-imgproc-dev ships no CMake package file,
# so the headers and libraries are looked up directly when find_package finds none.
#
# Where Debian's static archives are there, they are linked (KELVARA_OPENCV_STATIC):
# Debian's shared core names libGLX, for an OpenGL interop that the program never
# uses, which would bring X11 and xcb onto a compute node with kelvara-measure. The
# archives' core names three GLX entry points, met by libGLX in the window and every
# other program, and in a program given to kelvara_without_opengl() (kelvara-measure)
# by entry points of its own that answer that there is no OpenGL.
option(KELVARA_OPENCV_STATIC "Link OpenCV's static archives where they are installed" ON)
find_package(OpenCV 4 QUIET COMPONENTS core imgproc)
add_library(kelvara_opencv INTERFACE)

# The program meets OpenCV's GLX entry points itself, and links no libGLX.
function(kelvara_without_opengl target)
    set_property(TARGET ${target} PROPERTY KELVARA_WITHOUT_OPENGL ON)
    if(KELVARA_OPENCV_IS_STATIC)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/object/no_opengl.cpp)
    endif()
endfunction()
find_library(KELVARA_OPENCV_CORE_ARCHIVE libopencv_core.a)
find_library(KELVARA_OPENCV_IMGPROC_ARCHIVE libopencv_imgproc.a)
find_library(KELVARA_TBB NAMES tbb libtbb.so.12)
find_library(KELVARA_LAPACK NAMES lapack liblapack.so.3)
find_library(KELVARA_BLAS NAMES blas libblas.so.3)
find_library(KELVARA_GLX NAMES GLX libGLX.so.0)
find_path(KELVARA_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
if(KELVARA_OPENCV_STATIC AND KELVARA_OPENCV_CORE_ARCHIVE AND KELVARA_OPENCV_IMGPROC_ARCHIVE
   AND KELVARA_OPENCV_INCLUDE_DIR AND KELVARA_TBB AND KELVARA_LAPACK AND KELVARA_BLAS
   AND KELVARA_GLX)
    find_package(Threads REQUIRED)
    set(KELVARA_OPENCV_IS_STATIC ON CACHE INTERNAL "whether OpenCV is linked statically")
    target_include_directories(kelvara_opencv SYSTEM INTERFACE ${KELVARA_OPENCV_INCLUDE_DIR})
    set(with_glx "$<NOT:$<BOOL:$<TARGET_PROPERTY:KELVARA_WITHOUT_OPENGL>>>")
    target_link_libraries(kelvara_opencv INTERFACE
        ${KELVARA_OPENCV_IMGPROC_ARCHIVE} ${KELVARA_OPENCV_CORE_ARCHIVE}
        "$<${with_glx}:${KELVARA_GLX}>" ${KELVARA_TBB} ${KELVARA_LAPACK} ${KELVARA_BLAS}
        ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
    message(STATUS "OpenCV: static archives ${KELVARA_OPENCV_CORE_ARCHIVE}")
elseif(OpenCV_FOUND)
    set(KELVARA_OPENCV_IS_STATIC OFF CACHE INTERNAL "whether OpenCV is linked statically")
    target_include_directories(kelvara_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(kelvara_opencv INTERFACE opencv_core opencv_imgproc)
else()
    set(KELVARA_OPENCV_IS_STATIC OFF CACHE INTERNAL "whether OpenCV is linked statically")
    find_library(KELVARA_OPENCV_CORE opencv_core)
    find_library(KELVARA_OPENCV_IMGPROC opencv_imgproc)
    if(NOT KELVARA_OPENCV_INCLUDE_DIR OR NOT KELVARA_OPENCV_CORE OR NOT KELVARA_OPENCV_IMGPROC)
        message(FATAL_ERROR "OpenCV core and imgproc not found (Debian: libopencv-imgproc-dev)")
    endif()
    target_include_directories(kelvara_opencv SYSTEM INTERFACE ${KELVARA_OPENCV_INCLUDE_DIR})
    target_link_libraries(kelvara_opencv INTERFACE ${KELVARA_OPENCV_IMGPROC} ${KELVARA_OPENCV_CORE})
endif()
