# Debian's per-module OpenCV packages ship headers and libraries but no CMake
# package, so the modules become imported targets OpenCV::<module> here.
find_path(CAMARALUMO_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
function(camaralumo_opencv_modules)
  foreach(module IN LISTS ARGN)
    if(NOT TARGET OpenCV::${module})
      find_library(CAMARALUMO_OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
      add_library(OpenCV::${module} UNKNOWN IMPORTED GLOBAL)
      set_target_properties(OpenCV::${module} PROPERTIES
        IMPORTED_LOCATION "${CAMARALUMO_OPENCV_${module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${CAMARALUMO_OPENCV_INCLUDE_DIR}")
    endif()
  endforeach()
endfunction()
