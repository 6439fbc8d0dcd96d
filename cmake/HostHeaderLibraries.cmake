# The header-only libraries of the build machine (nlohmann-json, CLI11) serve a
# cross-build too, but their Debian packages point at /usr/include, whose C
# headers must not reach the cross compiler. Their headers are linked into a
# folder of their own here, and find_package finds packages that use it.
set(host_headers ${CMAKE_BINARY_DIR}/_deps/host-headers)
file(MAKE_DIRECTORY ${host_headers}/include)
foreach(entry nlohmann:nlohmann_json:3.11.2 CLI:CLI11:2.3.1)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 folder)
  list(GET parts 1 package)
  list(GET parts 2 version)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "No /usr/include/${folder}: install the Debian package of ${package}")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${host_headers}/include/${folder} SYMBOLIC)
  set(config ${host_headers}/cmake/${package})
  file(WRITE ${config}/${package}Config.cmake "\
if(NOT TARGET ${package}::${package})
  add_library(${package}::${package} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${package}::${package} PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${host_headers}/include
    INTERFACE_INCLUDE_DIRECTORIES ${host_headers}/include)
endif()
")
  file(WRITE ${config}/${package}ConfigVersion.cmake "\
set(PACKAGE_VERSION ${version})
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
  set(${package}_DIR ${config} CACHE PATH "" FORCE)
endforeach()
