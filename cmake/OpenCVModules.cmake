include_guard(GLOBAL)
# The one boundary between what needs OpenCV and what does not. The folders
# listed here are built only when OpenCV is found for the target; everything
# else (core, platform layer, CNC link, job files, the runtime shell, the CNC
# stand-ins) builds without it; CamaraLumo then comes without its camera view
# (CAMARALUMO_CAMERA_VIEW=0). The configurator goes with them: its preview
# needs OpenCV (and its window Qt).
#
# The Windows cross-build takes OpenCV, static, from scripts/mingw_deps.sh
# (CAMARALUMO_MINGW_DEPS) through OpenCV's own CMake package, which also names
# the image and system libraries a static OpenCV needs. There it builds only the
# folders of CAMARALUMO_OPENCV_WINDOWS_FOLDERS: the view module and the
# detection tool with their tests. No Qt for Windows here (configurator), and
# the camera stand-ins and benchmarks run on the build machine.
set(CAMARALUMO_OPENCV_WINDOWS_FOLDERS
  camera/vision
  camera/capture
  runtime/view
  runtime/qr
  runtime/selection
  runtime/detect
)
set(CAMARALUMO_OPENCV_FOLDERS
  ${CAMARALUMO_OPENCV_WINDOWS_FOLDERS}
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
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CAMARALUMO_BRIDGE_ONLY)
  find_package(OpenCV QUIET CONFIG COMPONENTS core imgproc imgcodecs videoio highgui)
  set(CAMARALUMO_WITH_OPENCV ${OpenCV_FOUND} CACHE BOOL "OpenCV is available for the target" FORCE)
elseif(NOT DEFINED CAMARALUMO_WITH_OPENCV)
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
  if(WIN32 AND folder IN_LIST CAMARALUMO_OPENCV_FOLDERS
     AND NOT folder IN_LIST CAMARALUMO_OPENCV_WINDOWS_FOLDERS)
    return()
  endif()
  add_subdirectory(${dir})
endfunction()

# Debian's per-module OpenCV -dev packages carry headers and libraries but not
# OpenCV's CMake package files (only the libopencv-dev meta package has them),
# so the modules are found one by one here, as imported targets OpenCV::<module>.
# Safe to call more than once.
function(camaralumo_opencv)
  if(TARGET opencv_core)
    # OpenCV's CMake package (the Windows build): its targets carry their own
    # include folders and dependencies.
    foreach(module IN LISTS ARGN)
      if(NOT TARGET OpenCV::${module})
        add_library(OpenCV::${module} INTERFACE IMPORTED GLOBAL)
        target_link_libraries(OpenCV::${module} INTERFACE opencv_${module})
      endif()
    endforeach()
    return()
  endif()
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
