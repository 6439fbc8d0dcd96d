# The package a Windows user unzips: `cpack` in the 64-bit MinGW build makes
# CamaraLumo-<version>-win64.zip (scripts/package_windows.sh builds it). The
# programs carry their C++ runtime (linked statically), so nothing else ships
# beside them but the camera view module, which the program loads from its own
# folder, and the QR decoder's DLL; no configuration file either: the program writes its default one at
# first start.
install(TARGETS CamaraLumo RUNTIME DESTINATION .)
set(camaralumo_view_licences)
if(CAMARALUMO_WITH_OPENCV)
  install(TARGETS camaralumo_view LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(TARGETS camaralumo-detect RUNTIME DESTINATION .)
  # Linked into the view module and the detection tool (scripts/mingw_deps.sh).
  set(camaralumo_view_licences
    "libopencv-core-dev:opencv.txt"
    "libcurl4:curl.txt"
    "libjpeg62-turbo:libjpeg-turbo.txt"
    "libpng16-16:libpng.txt"
    "libz-mingw-w64-dev:zlib.txt")
  if(CAMARALUMO_ZBAR_DLL)
    # The QR decoder, a DLL of its own: its licence (LGPL 2.1) lets users
    # replace it with their own build.
    install(FILES ${CAMARALUMO_ZBAR_DLL} DESTINATION .)
    list(APPEND camaralumo_view_licences "libzbar0:zbar.txt")
  endif()
endif()
install(PROGRAMS ${CAMARALUMO_BRIDGE32_EXE} DESTINATION CncBridgeX86)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/package/LEEME.txt DESTINATION .)

# The licences of what is linked into the programs, as Debian states them for
# the packages (or source packages) they were built from.
foreach(entry
    "gcc-mingw-w64-base:gcc-runtime-libstdc++.txt"
    "mingw-w64-common:mingw-w64-runtime-winpthreads.txt"
    "libfmt-dev:fmt.txt"
    "nlohmann-json3-dev:nlohmann-json.txt"
    "libcli11-dev:cli11.txt"
    "libpcre2-dev:pcre2.txt"
    ${camaralumo_view_licences})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 package)
  list(GET parts 1 name)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "No ${copyright}: install the Debian package ${package}")
  endif()
  install(FILES ${copyright} DESTINATION licencias RENAME ${name})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME CamaraLumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME CamaraLumo-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
