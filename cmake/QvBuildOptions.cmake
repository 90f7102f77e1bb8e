# Compiler settings shared by every target of the project.

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

add_compile_options(-Wall -Wextra -ffunction-sections -fdata-sections)

# QV_SANITIZE: empty, or a comma separated list passed to -fsanitize=
# (the test command uses address,undefined).
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with (e.g. address,undefined)")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QV_SANITIZE})
  # Sanitizer builds check behaviour, not speed: -O1 (the level the
  # sanitizers are tuned for) and line tables only roughly halve their
  # compile time while keeping file and line in every report.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()

# Static libraries of the platform layer are linked into shared libraries as
# well as into the programs.  Inside a shared library their symbols must stay
# hidden, so only the library's documented interface is exported.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# qv_add_test(NAME SOURCES... LIBS ...): one GoogleTest executable registered with CTest.
function(qv_add_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
