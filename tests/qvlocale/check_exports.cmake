# Fails when libqvlocale exports a name outside its documented interface
# (for example a platform-layer object that would then exist twice in a
# program).  Usage: cmake -DLIBRARY=<path to libqvlocale.so> -P check_exports.cmake
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY not given or missing: '${LIBRARY}'")
endif()
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only -C "${LIBRARY}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# The documented names: the classes (their members, vtables and type
# information), the functions and the exported objects.
set(allowed
  "^CLocalizedString::" "^CFixedLocalizedString::" "^CTranslatedLocalizedString::"
  "^CFormattableData::" "^CResourceReader::" "^CThreadSpecificErrorHolder::"
  "^CBasicErrorInformation::" "^CEncodedSingleMessage::" "^CEncodedMessage::"
  "^ENCRYPT_MSG_INITIALISER::"
  "^(typeinfo|typeinfo name|vtable) for (CLocalizedString|CFixedLocalizedString|CTranslatedLocalizedString|CFormattableData|CBasicErrorInformation)$"
  "^g_ResourceReader$" "^g_ENCRYPT_MSG_INITIALISER$" "^ENC_MSG_[A-Za-z0-9_]+$"
  "^getCurrentLanguage\\(\\)$" "^setCurrentLanguage\\(char const\\*\\)$"
  "^EncHexString2Binary\\(char const\\*, char\\*\\)$"
  # Instantiations of standard-library templates (the standard library
  # declares them with default visibility) and their type information.
  "^((typeinfo|typeinfo name|vtable|guard variable|VTT) for )?([A-Za-z_][A-Za-z0-9_ ]*[*&]? )?(std|__gnu_cxx)::"
  # Markers of the address sanitizer and of the linker.
  "^__odr_asan[._]" "^(_init|_fini|_edata|_end|__bss_start)$")

string(REPLACE "\n" ";" lines "${out}")
set(bad)
set(count 0)
foreach(line IN LISTS lines)
  # "<address> <type> <demangled name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  set(ok FALSE)
  foreach(re IN LISTS allowed)
    if(name MATCHES "${re}")
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND bad "${name}")
  endif()
endforeach()

# The documented interface must be there, too.
foreach(required "g_ResourceReader" "ENC_MSG_PORT_IN_USE" "ENC_MSG_CURRENT_STORAGE_fr"
                 "EncHexString2Binary(char const*, char*)" "CResourceReader::Init(void const*, char const*, CApiError&)")
  string(FIND "${out}" "${required}" pos)
  if(pos EQUAL -1)
    list(APPEND bad "(missing) ${required}")
  endif()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "libqvlocale exports names outside its interface:\n  ${text}")
endif()
message(STATUS "${count} exported names, all documented")
