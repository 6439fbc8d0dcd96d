# Fails when code shared by both programs (camera/) or the runtime's code
# (runtime/) includes a header of the configurator: the configurator builds on
# them, never the other way round.
file(GLOB_RECURSE sources ${ROOT}/camera/*.h ${ROOT}/camera/*.cpp ${ROOT}/runtime/*.h
     ${ROOT}/runtime/*.cpp)
set(offenders)
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]configurator/")
  if(includes)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    list(APPEND offenders "${shown}: ${includes}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "includes of the configurator below it:\n${text}")
endif()
