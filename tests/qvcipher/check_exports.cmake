# Fails when libqvcipher exports a name outside its interface: the entry
# point GetEncryptionInterface and the primitive functions and tables of
# aes.h, sha1.h, sha2.h and hmac.h, and the cpp_sha* adapters of
# encobjects.h.  The library object, the object classes and the test
# switches (setSelfTesting, SetKATFault, ...) must stay hidden.
# Usage: cmake -DLIBRARY=<path to libqvcipher.so> -P check_exports.cmake
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY not given or missing: '${LIBRARY}'")
endif()
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# Unmangled C names only: any C++ name (starting with _Z) is outside.
set(allowed
  "^GetEncryptionInterface$"
  "^aes_[a-z0-9_]+$" "^t_(fn|fl|in|il|im|rc)$"
  "^sha(1|2|224|256|384|512)(_[a-z]+)?$" "^[ki](224|256|384|512)$"
  "^hmac_sha(_[a-z]+)?$" "^derive_key$"
  "^cpp_sha(1|224|256|384|512)_(begin|hash|end)$"
  # Markers of the address sanitizer and of the linker.
  "^__odr_asan[._]" "^(_init|_fini|_edata|_end|__bss_start)$")

string(REPLACE "\n" ";" lines "${out}")
set(bad)
set(count 0)
foreach(line IN LISTS lines)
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

foreach(required GetEncryptionInterface aes_encrypt_key128 aes_cbc_encrypt sha1_begin sha256_hash
                 sha512_end hmac_sha_begin t_fn k256)
  if(NOT out MATCHES "[0-9a-fA-F]+ [A-Za-z] ${required}\n")
    list(APPEND bad "(missing) ${required}")
  endif()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "libqvcipher exports names outside its interface:\n  ${text}")
endif()
message(STATUS "${count} exported names, all in the interface")
