include_guard(GLOBAL)
# The one boundary between what needs OpenCV and what does not. The folders
# listed here are built only when OpenCV is found for the target; everything
# else (core, platform layer, CNC link, job files, the runtime shell, the CNC
# stand-ins) builds without it, as in the MinGW-w64 cross-build, where
# CamaraLumo then comes without its camera view (CAMARALUMO_CAMERA_VIEW=0).
# The configurator goes with them: its preview needs OpenCV (and its window Qt).
set(CAMARALUMO_OPENCV_FOLDERS
  camera/vision
  camera/capture
  runtime/view
  runtime/qr
  runtime/selection
  runtime/detect
  configurator
  sim/camera
  sim/ic4
  sim/marks
  bench/detect
  bench/pump_bench
  bench/ic4
  bench/preview_bench
  bench/configurator_bench
  bench/measure_bench
  bench/accuracy_bench
  bench/qr
  tests/vision
  tests/capture
  tests/ic4
  tests/configurator
  tests/view
  tests/detect
  tests/qr
  tests/selection
)
if(NOT DEFINED CAMARALUMO_WITH_OPENCV)
  find_path(CAMARALUMO_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
  if(CAMARALUMO_OPENCV_INCLUDE_DIR)
    set(CAMARALUMO_WITH_OPENCV ON CACHE BOOL "OpenCV is available for the target")
  else()
    set(CAMARALUMO_WITH_OPENCV OFF CACHE BOOL "OpenCV is available for the target")
  endif()
endif()
if(NOT CAMARALUMO_WITH_OPENCV)
  message(STATUS "No OpenCV for this target: left out ${CAMARALUMO_OPENCV_FOLDERS}")
endif()

# add_subdirectory for every folder of the tree, skipping those above when
# there is no OpenCV.
function(camaralumo_add_subdirectory dir)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(NOT CAMARALUMO_WITH_OPENCV AND folder IN_LIST CAMARALUMO_OPENCV_FOLDERS)
    return()
  endif()
  add_subdirectory(${dir})
endfunction()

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
