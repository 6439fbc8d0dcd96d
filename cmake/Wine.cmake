# Tests of a Windows cross-build run under Wine, in a prefix of the build
# folder's own (scripts/wine_tests.sh prepares it and a display), through
# scripts/wine_run.sh, which kills a program that runs past its time limit.
# Wine's own messages stay off; a test's output is shown when it fails.
find_program(CAMARALUMO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(CAMARALUMO_WINE NAMES wine64 wine)
if(NOT CAMARALUMO_WINE)
  message(STATUS "No Wine: the Windows tests are built but cannot run here")
  return()
endif()
# Seconds one test program may run under Wine; a program may ask for more.
set(CAMARALUMO_WINE_TIME_LIMIT 120 CACHE STRING "Time limit of one Windows test program under Wine")
set(CAMARALUMO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CAMARALUMO_WINEPREFIX} WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run.sh
  ${CAMARALUMO_WINE_TIME_LIMIT} ${CAMARALUMO_WINE})
