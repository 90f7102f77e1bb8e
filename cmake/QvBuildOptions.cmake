# Compiler settings shared by every target of the project.

# ccache, when installed, with its cache outside the build directory (the
# user's default cache).  Paths below the source tree are hashed relative to
# the compiling directory and the directory itself is left out, so a fresh
# build directory of the same checkout finds the objects of an earlier one.
find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(QV_CCACHE_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${QV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
endif()

# Objects that do not depend on where the checkout lies: __FILE__ (log lines,
# thread registrations) names a source by its path below the source tree,
# and with clang the debug information does too, with "." as the compiling
# directory, so a sanitizer report names "./api/x.cpp" for any clone.  The
# same object can then come from the compiler cache for every checkout
# (ccache hashes these options without their paths).  Generated files of a
# build directory outside the source tree keep their absolute paths.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}/= -fdebug-compilation-dir=.)
endif()

# mold, when installed, links much faster than the default linker (the test
# programs are large under the sanitizers).
option(QV_USE_MOLD "Link with mold when it is installed" ON)
if(QV_USE_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold QV_HAVE_MOLD)
  if(QV_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Unity builds: the sources of a target are compiled in batches, each batch
# one compile unit.  A source that cannot share a unit with others sets
# SKIP_UNITY_BUILD_INCLUSION; a target that cannot, UNITY_BUILD OFF.  The
# batches are written by cmake/QvUnity.cmake, not by CMake's own unity build
# (whose batch files hold the checkout's path), once every directory is read.
option(QV_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(QV_UNITY_BATCH_SIZE 64 CACHE STRING "Sources per unity batch")
if(QV_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH_SIZE})
  cmake_language(DEFER CALL qv_unity_all_targets)
  # A source included into a unity file counts as a header for this warning
  # (a class with a base from an anonymous namespace).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()
# The test programs batch their files through cmake/QvUnity.cmake (batches
# the compiler cache shares between checkouts).
include(QvUnity)
set(QV_TEST_UNITY_BATCH_SIZE 64 CACHE STRING "Test files per compile unit (1: each file alone)")
if(NOT QV_UNITY_BUILD)
  set(QV_TEST_UNITY_BATCH_SIZE 1)
endif()

add_compile_options(-Wall -Wextra -ffunction-sections -fdata-sections)
# GCC 12's optimiser reports overlaps and bounds inside its own string and
# algorithm headers on ordinary code (a literal joined to a std::string, a
# vector insert of a braced list): false reports the clang build and the
# sanitizers do not share.  Those checks are off for that compiler only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
endif()

# QV_SANITIZE: empty, or a comma separated list passed to -fsanitize=
# (the test command uses address,undefined).
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with (e.g. address,undefined)")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QV_SANITIZE})
  # UndefinedBehaviorSanitizer without its dynamic-type check (vptr): that
  # check looks up the type information of the object behind every member
  # call, member access and downcast through a polymorphic type.  Its code
  # is the costliest of the set to compile (5% of a cold build's compile
  # time; dropping any other single check saved nothing measurable) and
  # runs at every such call.  It has never reported here; a wrong downcast
  # that reads or writes past the object is still reported by
  # AddressSanitizer, and every other undefined-behaviour check stays.
  if(QV_SANITIZE MATCHES "(^|,)undefined(,|$)")
    add_compile_options(-fno-sanitize=vptr)
  endif()
  # GCC warns wherever ThreadSanitizer meets std::atomic_thread_fence, which it
  # does not model.  The only fences are in the singletons of the Crypto++
  # headers, code we cannot change: a report they led to would be a
  # third-party one, for the suppressions of scripts/tsan.sh.
  if(QV_SANITIZE MATCHES "(^|,)thread(,|$)" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  # Sanitizer builds check behaviour, not speed: -O1 (the level the
  # sanitizers are tuned for; QV_SANITIZE_OPT) and line tables only roughly
  # halve their compile time while keeping file and line in every report.
  # The test command builds at -O0, a third of the compile time again, but
  # for the libraries that keep -O1 (qv_keep_optimised).
  set(QV_SANITIZE_OPT "-O1" CACHE STRING "Optimisation level of sanitizer builds")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${QV_SANITIZE_OPT} -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "${QV_SANITIZE_OPT} -g1 -DNDEBUG")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's check of calls through function pointers, which GCC does not
    # have, gives the shared libraries exported type information of every
    # function type: the checks stay those of a GCC build.
    if(QV_SANITIZE MATCHES "(^|,)undefined(,|$)")
      add_compile_options(-fno-sanitize=function)
    endif()
    # clang links its sanitizer runtime statically into programs only, which
    # leaves the shared libraries (linked with --no-undefined) without it.
    # The shared runtime, which GCC uses anyway, serves programs and
    # libraries alike; the programs find it through a run path.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE QV_CLANG_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan "LINKER:-rpath,${QV_CLANG_RUNTIME_DIR}")
  endif()
endif()

# qv_keep_optimised(TARGET): in a sanitizer build the target stays at -O1
# whatever QV_SANITIZE_OPT says; for the few libraries whose code the cases
# spend their time in.  Other builds keep their own level.
function(qv_keep_optimised target)
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# Static libraries of the platform layer are linked into shared libraries as
# well as into the programs.  Inside a shared library their symbols must stay
# hidden, so only the library's documented interface is exported.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
