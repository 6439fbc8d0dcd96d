# fmt, the logger's formatting library, as the target camaralumo_fmt.
# Natively it is Debian's libfmt. The MinGW cross-compile has no Windows build
# of it, so there fmt is used header-only from a folder in the build tree that
# holds a link to the system's fmt/ headers alone (the rest of the host's
# /usr/include must stay out of the cross compiler's search path).
add_library(camaralumo_fmt INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(CAMARALUMO_FMT_HEADERS fmt/format.h PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(fmt_only "${CMAKE_BINARY_DIR}/fmt-headers")
  file(MAKE_DIRECTORY "${fmt_only}")
  file(CREATE_LINK "${CAMARALUMO_FMT_HEADERS}/fmt" "${fmt_only}/fmt" SYMBOLIC)
  target_include_directories(camaralumo_fmt SYSTEM INTERFACE "${fmt_only}")
  target_compile_definitions(camaralumo_fmt INTERFACE FMT_HEADER_ONLY)
else()
  find_package(fmt REQUIRED)
  target_link_libraries(camaralumo_fmt INTERFACE fmt::fmt)
endif()
