# Debian's per-module OpenCV -dev packages carry headers and libraries but not
# OpenCV's CMake package files (only the libopencv-dev meta package has them),
# so the modules are found one by one here, as imported targets OpenCV::<module>.
# Safe to call more than once.
function(camaralumo_opencv)
  find_path(CAMARALUMO_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module IN LISTS ARGN)
    if(TARGET OpenCV::${module})
      continue()
    endif()
    find_library(CAMARALUMO_OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
    add_library(OpenCV::${module} SHARED IMPORTED GLOBAL)
    set_target_properties(OpenCV::${module} PROPERTIES
      IMPORTED_LOCATION "${CAMARALUMO_OPENCV_${module}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${CAMARALUMO_OPENCV_INCLUDE_DIR}")
  endforeach()
endfunction()
