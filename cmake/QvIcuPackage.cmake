# ICU resource packages built from text fragments.
#
#   qv_add_icu_package(<target> PACKAGE <name> SOURCE_DIR <dir> BUNDLES root de ...
#                      [SHARED_KEYS <key list> SHARED_FROM <fragment dir>])
#
# With SHARED_KEYS the root bundle also gets, as its last fragment, the
# entries of the keys listed in that file (one a line, '#' comments) copied
# from the fragments in SHARED_FROM (another package's root), so that code
# two programs share has one text; a listed key found there in no fragment
# fails the build.
#
# For every bundle the fragment files <dir>/<bundle>/*.txt (sorted by name)
# are concatenated between a generated "<bundle>:table {" and "}" into one
# genrb source, compiled with genrb, and all bundles are packaged by pkgdata
# into an ICU common-data package whose items are named "<name>/<bundle>.res".
# The package is embedded into the static library <target>, which gives a
# program the 16-byte aligned symbol
#
#   extern "C" const char <name>_dat[];
#
# to hand to CResourceReader::Init.  Adding, removing or changing a fragment
# rebuilds the package.
#
# In script mode (cmake -P) this file concatenates one bundle's fragments;
# qv_add_icu_package uses it that way.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QV_ICU_SHARED_KEYS)
  # -DQV_ICU_SHARED_KEYS=<key list> -DQV_ICU_SHARED_FROM=<fragment dir> -DQV_ICU_OUTPUT=<file>:
  # the entries of the listed keys, copied from the fragments of another
  # package (one entry a line there); a key that none of them holds fails.
  file(STRINGS "${QV_ICU_SHARED_KEYS}" _lines)
  file(GLOB _sources "${QV_ICU_SHARED_FROM}/*.txt")
  list(SORT _sources)
  # Read as texts, never as lists: entries may hold ';'.
  set(_all "\n")
  foreach(_source IN LISTS _sources)
    file(READ "${_source}" _content)
    string(APPEND _all "${_content}\n")
  endforeach()
  set(_text "// Generated from ${QV_ICU_SHARED_KEYS} and ${QV_ICU_SHARED_FROM}; do not edit.\n")
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _key)
    if(_key STREQUAL "" OR _key MATCHES "^#")
      continue()
    endif()
    string(REGEX MATCH "\n[ \t]*${_key}[ \t]*{[^\n]*" _found "${_all}")
    if(_found STREQUAL "")
      message(FATAL_ERROR "${QV_ICU_SHARED_KEYS}: ${_key} is in no fragment of ${QV_ICU_SHARED_FROM}")
    endif()
    string(APPEND _text "${_found}")
  endforeach()
  string(APPEND _text "\n")
  file(WRITE "${QV_ICU_OUTPUT}" "${_text}")
  return()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  # -DQV_ICU_BUNDLE=<bundle> -DQV_ICU_OUTPUT=<file> -DQV_ICU_FRAGMENTS=<a|b|c>
  string(REPLACE "|" ";" _fragments "${QV_ICU_FRAGMENTS}")
  set(_text "// Generated from the fragments of ${QV_ICU_BUNDLE}; do not edit.\n${QV_ICU_BUNDLE}:table {\n")
  foreach(_fragment IN LISTS _fragments)
    # A byte-order mark would end up inside the table: skip it.
    file(READ "${_fragment}" _head LIMIT 3 HEX)
    if(_head STREQUAL "efbbbf")
      file(READ "${_fragment}" _content OFFSET 3)
    else()
      file(READ "${_fragment}" _content)
    endif()
    string(APPEND _text "// ---- ${_fragment}\n${_content}\n")
  endforeach()
  string(APPEND _text "}\n")
  file(WRITE "${QV_ICU_OUTPUT}" "${_text}")
  return()
endif()

set(QV_ICU_PACKAGE_MODULE ${CMAKE_CURRENT_LIST_FILE})
find_program(QV_GENRB genrb REQUIRED)
find_program(QV_PKGDATA pkgdata REQUIRED)

function(qv_add_icu_package target)
  cmake_parse_arguments(QIP "" "PACKAGE;SOURCE_DIR;SHARED_KEYS;SHARED_FROM" "BUNDLES" ${ARGN})
  if(NOT QIP_PACKAGE OR NOT QIP_SOURCE_DIR OR NOT QIP_BUNDLES)
    message(FATAL_ERROR "qv_add_icu_package(${target}): PACKAGE, SOURCE_DIR and BUNDLES are required")
  endif()
  get_filename_component(srcdir "${QIP_SOURCE_DIR}" ABSOLUTE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.icu)
  set(dat ${work}/out/${QIP_PACKAGE}.dat)

  set(res_files)
  set(list_content)
  foreach(bundle IN LISTS QIP_BUNDLES)
    file(GLOB fragments CONFIGURE_DEPENDS ${srcdir}/${bundle}/*.txt)
    list(SORT fragments)
    if(NOT fragments)
      message(FATAL_ERROR "qv_add_icu_package(${target}): bundle ${bundle} has no fragment in ${srcdir}/${bundle}")
    endif()
    # The root bundle may take the entries of listed keys from another
    # package's root fragments, so that shared code has one text.
    if(bundle STREQUAL "root" AND QIP_SHARED_KEYS)
      get_filename_component(shared_keys "${QIP_SHARED_KEYS}" ABSOLUTE)
      get_filename_component(shared_from "${QIP_SHARED_FROM}" ABSOLUTE)
      file(GLOB shared_sources CONFIGURE_DEPENDS ${shared_from}/*.txt)
      set(shared_fragment ${work}/shared/zz-shared.txt)
      add_custom_command(
        OUTPUT ${shared_fragment}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/shared
        COMMAND ${CMAKE_COMMAND} -DQV_ICU_SHARED_KEYS=${shared_keys} -DQV_ICU_SHARED_FROM=${shared_from}
                -DQV_ICU_OUTPUT=${shared_fragment} -P ${QV_ICU_PACKAGE_MODULE}
        DEPENDS ${shared_keys} ${shared_sources} ${QV_ICU_PACKAGE_MODULE}
        COMMENT "Collecting the shared entries of ${QIP_PACKAGE}"
        VERBATIM)
      list(APPEND fragments ${shared_fragment})
    endif()
    string(REPLACE ";" "|" fragment_arg "${fragments}")
    set(src ${work}/src/${bundle}.txt)
    set(res ${work}/res/${bundle}.res)
    add_custom_command(
      OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DQV_ICU_BUNDLE=${bundle} -DQV_ICU_OUTPUT=${src}
              -DQV_ICU_FRAGMENTS=${fragment_arg} -P ${QV_ICU_PACKAGE_MODULE}
      DEPENDS ${fragments} ${QV_ICU_PACKAGE_MODULE}
      COMMENT "Collecting the ${QIP_PACKAGE} fragments of ${bundle}"
      VERBATIM)
    add_custom_command(
      OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/res
      COMMAND ${QV_GENRB} -q -e UTF-8 -d ${work}/res ${src}
      DEPENDS ${src}
      COMMENT "Compiling the ${QIP_PACKAGE} bundle ${bundle}"
      VERBATIM)
    list(APPEND res_files ${res})
    string(APPEND list_content "${bundle}.res\n")
  endforeach()

  set(list_file ${work}/${QIP_PACKAGE}.lst)
  file(GENERATE OUTPUT ${list_file} CONTENT "${list_content}")
  add_custom_command(
    OUTPUT ${dat}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/out ${work}/tmp
    COMMAND ${QV_PKGDATA} -q -F -p ${QIP_PACKAGE} -m common -s ${work}/res -d ${work}/out -T ${work}/tmp
            ${list_file}
    DEPENDS ${res_files} ${list_file}
    COMMENT "Packaging ${QIP_PACKAGE}"
    VERBATIM)

  # The package as read-only data under <name>_dat, aligned as ICU requires.
  set(asm ${work}/${QIP_PACKAGE}_dat.S)
  file(GENERATE OUTPUT ${asm} CONTENT
"    .section .rodata.${QIP_PACKAGE}_dat,\"a\",@progbits
    .balign 16
    .globl ${QIP_PACKAGE}_dat
    .type ${QIP_PACKAGE}_dat, @object
${QIP_PACKAGE}_dat:
    .incbin \"${dat}\"
    .size ${QIP_PACKAGE}_dat, . - ${QIP_PACKAGE}_dat
    .section .note.GNU-stack,\"\",@progbits
")
  add_custom_target(${target}_data DEPENDS ${dat})
  add_library(${target} STATIC ${asm})
  set_source_files_properties(${asm} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${dat})
  add_dependencies(${target} ${target}_data)
endfunction()
