# OpenCV's core and imgproc, which the object method of kelvara-measure uses, as the
# target kelvara_opencv. Debian's libopencv-imgproc-dev ships no CMake package file,
# so the headers and libraries are looked up directly when find_package finds none.
find_package(OpenCV 4 QUIET COMPONENTS core imgproc)
add_library(kelvara_opencv INTERFACE)
if(OpenCV_FOUND)
    target_include_directories(kelvara_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(kelvara_opencv INTERFACE opencv_core opencv_imgproc)
else()
    find_path(KELVARA_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
    find_library(KELVARA_OPENCV_CORE opencv_core)
    find_library(KELVARA_OPENCV_IMGPROC opencv_imgproc)
    if(NOT KELVARA_OPENCV_INCLUDE_DIR OR NOT KELVARA_OPENCV_CORE OR NOT KELVARA_OPENCV_IMGPROC)
        message(FATAL_ERROR "OpenCV core and imgproc not found (Debian: libopencv-imgproc-dev)")
    endif()
    target_include_directories(kelvara_opencv SYSTEM INTERFACE ${KELVARA_OPENCV_INCLUDE_DIR})
    target_link_libraries(kelvara_opencv INTERFACE ${KELVARA_OPENCV_IMGPROC} ${KELVARA_OPENCV_CORE})
endif()
