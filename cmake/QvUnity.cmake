# Unity batches that the compiler cache can share between checkouts.
#
# CMake's own unity files include their sources by absolute path, and those
# paths reach the preprocessed text and every __FILE__: a second checkout in
# another directory misses the cache for each batch.  The batches written
# here include each source by its path below the source tree, found through
# the include path ${PROJECT_SOURCE_DIR}, which the cache rewrites relative
# to the build directory (CCACHE_BASEDIR): the same checkout anywhere
# compiles the same text.
#
# Sources with the same source-file compile properties (COMPILE_DEFINITIONS,
# COMPILE_OPTIONS) share batches and the batch carries those properties;
# CMake's unity build would leave every such source on its own.  A source
# with SKIP_UNITY_BUILD_INCLUSION, COMPILE_FLAGS or INCLUDE_DIRECTORIES, or
# outside the source tree, is compiled on its own.
#
# Sources of one batch share one compile unit: names at file scope (in an
# anonymous namespace too), using-directives and macros of one reach the
# sources after it.  A source that cannot share keeps a unit of its own
# through SKIP_UNITY_BUILD_INCLUSION.

# qv_unity_sources(TARGET BATCH_SIZE SOURCES...): adds SOURCES to TARGET,
# in batches of at most BATCH_SIZE sources each.  The batches are made at the
# end of the calling directory, so source properties set after this call
# (later in the same CMakeLists.txt) are seen.  A batch size below 2 adds
# the sources as they are.
function(qv_unity_sources target batch_size)
  set(sources)
  foreach(src IN LISTS ARGN)
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND sources ${src})
  endforeach()
  if(batch_size LESS 2)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY QV_UNITY_SOURCES ${sources})
  set_property(TARGET ${target} PROPERTY QV_UNITY_BATCH_SIZE ${batch_size})
  get_property(scheduled TARGET ${target} PROPERTY QV_UNITY_SCHEDULED)
  if(NOT scheduled)
    set_property(TARGET ${target} PROPERTY QV_UNITY_SCHEDULED ON)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _qv_unity_write [[${target}]])")
  endif()
endfunction()

# The key of the sources that may share a batch; empty for a source that
# keeps its own unit.
function(_qv_unity_key target src out)
  set(${out} "" PARENT_SCOPE)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
  if(rel MATCHES "^\\.\\./")
    return()
  endif()
  foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${src} TARGET_DIRECTORY ${target} ${prop})
    if(value)
      return()
    endif()
  endforeach()
  get_source_file_property(defs ${src} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
  get_source_file_property(opts ${src} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
  if(NOT defs)
    set(defs "")
  endif()
  if(NOT opts)
    set(opts "")
  endif()
  # Encoded so that the key is one list element.
  string(SHA1 key "${defs}|${opts}")
  set(${out} ${key} PARENT_SCOPE)
endfunction()

function(_qv_unity_write target)
  get_target_property(sources ${target} QV_UNITY_SOURCES)
  get_target_property(batch_size ${target} QV_UNITY_BATCH_SIZE)
  set(alone)
  set(keys)
  foreach(src IN LISTS sources)
    _qv_unity_key(${target} ${src} key)
    if(key STREQUAL "")
      list(APPEND alone ${src})
    else()
      if(NOT key IN_LIST keys)
        list(APPEND keys ${key})
        set(group_${key})
      endif()
      list(APPEND group_${key} ${src})
    endif()
  endforeach()

  get_target_property(binary_dir ${target} BINARY_DIR)
  set(dir ${binary_dir}/${target}.unity)
  set(added ${alone})
  set(n 0)
  foreach(key IN LISTS keys)
    list(LENGTH group_${key} count)
    # Batches of about equal size: 9 sources at a size of 8 make 5 and 4.
    math(EXPR nbatches "(${count} + ${batch_size} - 1) / ${batch_size}")
    math(EXPR per "(${count} + ${nbatches} - 1) / ${nbatches}")
    while(group_${key})
      list(LENGTH group_${key} left)
      if(left LESS per)
        set(per ${left})
      endif()
      list(SUBLIST group_${key} 0 ${per} batch)
      if(left EQUAL per)
        set(group_${key})
      else()
        list(SUBLIST group_${key} ${per} -1 group_${key})
      endif()
      if(per EQUAL 1)
        list(APPEND added ${batch})
        continue()
      endif()
      set(content "/* Written by the build: one compile unit of ${target}. */\n")
      foreach(src IN LISTS batch)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        string(APPEND content "#include \"${rel}\"\n")
      endforeach()
      set(batch_file ${dir}/unity_${n}.cpp)
      # Written only when changed, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}" @ONLY)
      list(GET batch 0 first)
      foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS)
        get_source_file_property(value ${first} TARGET_DIRECTORY ${target} ${prop})
        if(value)
          set_source_files_properties(${batch_file} TARGET_DIRECTORY ${target} PROPERTIES ${prop} "${value}")
        endif()
      endforeach()
      list(APPEND added ${batch_file})
      math(EXPR n "${n} + 1")
    endwhile()
  endforeach()
  target_sources(${target} PRIVATE ${added})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Every target that CMake's own unity build would batch (UNITY_BUILD on,
# CMAKE_UNITY_BUILD in cmake/QvBuildOptions.cmake) is batched here instead,
# once all directories are read: its C++ sources below the source tree go
# into batches of QV_UNITY_BATCH_SIZE, the target's unity build is turned
# off, and the rest of its sources (headers, C and assembler files,
# generated sources and those of the build directory, generator
# expressions) stay as they are.  Called once,
# deferred to the end of the top directory.
function(qv_unity_all_targets)
  _qv_unity_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(kept)
    set(batched)
    foreach(src IN LISTS sources)
      if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
        list(APPEND kept ${src})
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
      if(generated OR in_build EQUAL 0)
        list(APPEND kept ${src})
      else()
        list(APPEND batched ${path})
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF SOURCES "${kept}")
    list(LENGTH batched count)
    if(count LESS 2)
      target_sources(${target} PRIVATE ${batched})
      continue()
    endif()
    set_property(TARGET ${target} PROPERTY QV_UNITY_SOURCES ${batched})
    set_property(TARGET ${target} PROPERTY QV_UNITY_BATCH_SIZE ${QV_UNITY_BATCH_SIZE})
    _qv_unity_write(${target})
  endforeach()
endfunction()

function(_qv_unity_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qv_unity_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
