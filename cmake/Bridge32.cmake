# The 64-bit Windows build's 32-bit half: the CNC bridge and the libraries it
# is tested with, built by a build of this same tree with the i686 compilers
# (CAMARALUMO_BRIDGE_ONLY), as target bridge32_build. The package takes the
# bridge from there; the tests run it under Wine.
include(ExternalProject)
set(bridge32_dir ${CMAKE_BINARY_DIR}/bridge32)
set(CAMARALUMO_BRIDGE32_EXE ${bridge32_dir}/runtime/CncBridgeX86/CncBridgeX86.exe)
set(CAMARALUMO_BRIDGE32_LIBRARY ${bridge32_dir}/runtime/cncapi.dll)
set(CAMARALUMO_BRIDGE32_LIBRARY_INCOMPLETE ${bridge32_dir}/sim/cnc/cncapi_incomplete.dll)
set(CAMARALUMO_BRIDGE32_LIBRARY_DECORATED ${bridge32_dir}/sim/cnc/cncapi_decorated.dll)
set(bridge32_launcher)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(bridge32_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(bridge32_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${bridge32_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCAMARALUMO_BRIDGE_ONLY=ON
             -DCAMARALUMO_BUILD_TESTS=OFF -DCAMARALUMO_WITH_OPENCV=OFF ${bridge32_launcher}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CAMARALUMO_BRIDGE32_EXE} ${CAMARALUMO_BRIDGE32_LIBRARY}
    ${CAMARALUMO_BRIDGE32_LIBRARY_INCOMPLETE} ${CAMARALUMO_BRIDGE32_LIBRARY_DECORATED})
