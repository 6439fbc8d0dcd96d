# Warnings for every target of ours; third-party headers come in as SYSTEM.
# Two are C++ only (a test compiles a C file).
function(camaralumo_warnings target)
  set(cxx $<COMPILE_LANGUAGE:CXX>)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    $<${cxx}:-Wnon-virtual-dtor> $<${cxx}:-Woverloaded-virtual> -Wnull-dereference -Wformat=2
    -Wimplicit-fallthrough -Wcast-align)
endfunction()
