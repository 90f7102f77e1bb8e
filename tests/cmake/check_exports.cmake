# Fails when a shared library exports a name outside its interface, or when
# a name of the interface is missing.
#
#   cmake -DLIBRARY=<path to the .so> "-DALLOWED=<regex>;<regex>;..."
#         "-DREQUIRED=<name>;<name>;..." [-DDEMANGLE=ON] -P check_exports.cmake
#
# Every defined dynamic symbol must match one of the ALLOWED regular
# expressions; every REQUIRED name must be among them, exactly.  With
# DEMANGLE the names are compared as C++ source spells them
# ("CFoo::Bar(int)"), otherwise as the linker sees them.
cmake_minimum_required(VERSION 3.25)

if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY not given or missing: '${LIBRARY}'")
endif()
if(NOT ALLOWED)
  message(FATAL_ERROR "ALLOWED not given: every exported name would fail")
endif()
get_filename_component(library_name "${LIBRARY}" NAME)

set(demangle)
if(DEMANGLE)
  set(demangle -C)
endif()
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${demangle} "${LIBRARY}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(names)
set(bad)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND names "${name}")
  set(ok FALSE)
  foreach(re IN LISTS ALLOWED)
    if(name MATCHES "${re}")
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND bad "${name}")
  endif()
endforeach()

foreach(required IN LISTS REQUIRED)
  if(NOT required IN_LIST names)
    list(APPEND bad "(missing) ${required}")
  endif()
endforeach()

list(LENGTH names count)
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${library_name} exports names outside its interface:\n  ${text}")
endif()
message(STATUS "${library_name}: ${count} exported names, all in the interface")
