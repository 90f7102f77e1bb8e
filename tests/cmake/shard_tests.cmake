# Lists the cases of one GoogleTest program and registers them with CTest
# as shards: a few processes, each running many cases through
# run_cases.sh, instead of one process per case.  Included by CTest before
# it runs tests (the program's include file written by qv_add_test sets the
# variables below); the cases are listed again only when the program, its
# include file or the list of cases that run alone changed.
#
#   QV_PROGRAM          the test program
#   QV_TARGET           its target name (the prefix of the CTest names)
#   QV_RUNNER           run_cases.sh
#   QV_LIST_DIR         where the case lists and the generated tests go
#   QV_RESULT_DIR       where run_cases.sh writes each test's results
#   QV_CASES_PER_SHARD  about how many cases one process runs
#   QV_SECONDS_PER_CASE an estimate of a case's seconds (0.25)
#   QV_LOCK_HOLDER_COST the cost of a case that runs alone holding a
#                       resource lock, unless it has its own
#   QV_ALONE_SCRIPT     sets QV_ALONE_CASES (cases that run in a process of
#                       their own) and QV_ALONE_PROPERTIES_<case>
#   QV_ENVIRONMENT      properties of every test (an environment)
#   QV_INCLUDE_FILE     the include file that set these
#
# The shards are named <target>-<i>of<n>; a case that runs alone keeps its
# GoogleTest name.  Shard i runs every n-th case from the i-th on, so that
# the slow cases of a suite spread over the shards.

set(qv_tests_file "${QV_LIST_DIR}/${QV_TARGET}_tests.cmake")
if(NOT EXISTS "${QV_PROGRAM}")
  add_test(${QV_TARGET}_NOT_BUILT ${QV_TARGET}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${qv_tests_file}" OR
   NOT "${qv_tests_file}" IS_NEWER_THAN "${QV_PROGRAM}" OR
   NOT "${qv_tests_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}" OR
   NOT "${qv_tests_file}" IS_NEWER_THAN "${QV_INCLUDE_FILE}" OR
   NOT "${qv_tests_file}" IS_NEWER_THAN "${QV_ALONE_SCRIPT}")
  execute_process(COMMAND "${QV_PROGRAM}" --gtest_list_tests
                  OUTPUT_VARIABLE qv_listing ERROR_VARIABLE qv_listing_error
                  RESULT_VARIABLE qv_listing_status TIMEOUT 120)
  if(NOT qv_listing_status EQUAL 0)
    message(FATAL_ERROR "${QV_PROGRAM} --gtest_list_tests failed (${qv_listing_status}):\n"
                        "${qv_listing}${qv_listing_error}")
  endif()

  # "Suite." lines and indented "Name  # GetParam() = ..." lines.
  set(qv_cases)
  string(REPLACE ";" "\\;" qv_listing "${qv_listing}")
  string(REPLACE "\n" ";" qv_lines "${qv_listing}")
  set(qv_suite "")
  foreach(qv_line IN LISTS qv_lines)
    string(REGEX REPLACE "#.*" "" qv_line "${qv_line}")
    string(STRIP "${qv_line}" qv_stripped)
    if(qv_stripped STREQUAL "")
      continue()
    endif()
    if(qv_line MATCHES "^ ")
      list(APPEND qv_cases "${qv_suite}${qv_stripped}")
    else()
      set(qv_suite "${qv_stripped}")
    endif()
  endforeach()

  include("${QV_ALONE_SCRIPT}")
  set(qv_content "")
  set(qv_shared)
  list(JOIN QV_ENVIRONMENT " " qv_environment)
  foreach(qv_case IN LISTS qv_cases)
    list(FIND QV_ALONE_CASES "${qv_case}" qv_alone)
    if(qv_alone GREATER -1)
      string(MAKE_C_IDENTIFIER "${qv_case}" qv_file)
      set(qv_case_properties ${QV_ALONE_PROPERTIES_${qv_case}})
      # The holders of one resource lock run one after another.  Without a
      # cost of their own they would start last, in a fresh build directory,
      # and their chain would be the end of the run with the other jobs
      # idle: they get one that starts them among the first.
      list(FIND qv_case_properties RESOURCE_LOCK qv_locked)
      list(FIND qv_case_properties COST qv_costed)
      if(qv_locked GREATER -1 AND qv_costed EQUAL -1)
        list(APPEND qv_case_properties COST ${QV_LOCK_HOLDER_COST})
      endif()
      list(JOIN qv_case_properties " " qv_properties)
      file(WRITE "${QV_LIST_DIR}/${QV_TARGET}_${qv_file}.cases" "${qv_case}\n")
      string(APPEND qv_content
        "add_test([==[${qv_case}]==] \"${QV_RUNNER}\" \"${QV_PROGRAM}\" "
        "\"${QV_LIST_DIR}/${QV_TARGET}_${qv_file}.cases\" \"${QV_RESULT_DIR}/${qv_file}.txt\" 300)\n"
        "set_tests_properties([==[${qv_case}]==] PROPERTIES TIMEOUT 900 ${qv_environment} "
        "LABELS alone ${qv_properties})\n")
    else()
      list(APPEND qv_shared "${qv_case}")
    endif()
  endforeach()

  list(LENGTH qv_shared qv_count)
  if(qv_count GREATER 0)
    math(EXPR qv_shards "(${qv_count} + ${QV_CASES_PER_SHARD} - 1) / ${QV_CASES_PER_SHARD}")
    math(EXPR qv_last "${qv_shards} - 1")
    foreach(qv_index RANGE ${qv_last})
      set(qv_list "")
      set(qv_in_shard 0)
      foreach(qv_position RANGE ${qv_index} ${qv_count} ${qv_shards})
        if(qv_position LESS qv_count)
          list(GET qv_shared ${qv_position} qv_case)
          string(APPEND qv_list "${qv_case}\n")
          math(EXPR qv_in_shard "${qv_in_shard} + 1")
        endif()
      endforeach()
      math(EXPR qv_number "${qv_index} + 1")
      set(qv_name "${QV_TARGET}-${qv_number}of${qv_shards}")
      file(WRITE "${QV_LIST_DIR}/${qv_name}.cases" "${qv_list}")
      # Cost: an estimate of seconds on two cores, until CTest has timed a
      # run of its own (math() knows no fractions: hundredths).
      if(QV_SECONDS_PER_CASE MATCHES "^([0-9]*)\\.([0-9]*)$")
        string(SUBSTRING "${CMAKE_MATCH_2}00" 0 2 qv_fraction)
        set(qv_hundredths "${CMAKE_MATCH_1}${qv_fraction}")
      else()
        math(EXPR qv_hundredths "${QV_SECONDS_PER_CASE} * 100")
      endif()
      math(EXPR qv_cost "${qv_in_shard} * ${qv_hundredths} / 100 + 1")
      string(APPEND qv_content
        "add_test([==[${qv_name}]==] \"${QV_RUNNER}\" \"${QV_PROGRAM}\" "
        "\"${QV_LIST_DIR}/${qv_name}.cases\" \"${QV_RESULT_DIR}/${qv_name}.txt\" 900)\n"
        "set_tests_properties([==[${qv_name}]==] PROPERTIES TIMEOUT 3600 ${qv_environment} "
        "LABELS shard COST ${qv_cost})\n")
    endforeach()
  endif()
  file(WRITE "${qv_tests_file}" "${qv_content}")
endif()
include("${qv_tests_file}")
