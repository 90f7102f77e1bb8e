# Checks run_cases.sh on the cases of run-cases-fixture/: every case is
# reported by name, a failed assertion fails the list with the case's output,
# an aborted process has its unfinished cases run one by one so the case
# that crashed is named, and cases that pass alone but fail their process
# together still fail the list.
#   cmake -DRUNNER=run_cases.sh -DPROGRAM=<fixture> -DWORK=<dir> -P check_run_cases.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# run(NAME STATUS CASE...): runs the cases as one list; the output in
# ${NAME}_output, the results file in ${NAME}_results; fails unless the
# runner's status is STATUS.
function(run name status)
  list(JOIN ARGN "\n" cases)
  file(WRITE "${WORK}/${name}.cases" "${cases}\n")
  execute_process(COMMAND "${RUNNER}" "${PROGRAM}" "${WORK}/${name}.cases" "${WORK}/${name}.txt"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  message("--- ${name} (status ${result})\n${output}")
  if(NOT result EQUAL status)
    message(FATAL_ERROR "${name}: status ${result}, expected ${status}")
  endif()
  file(READ "${WORK}/${name}.txt" results)
  set(${name}_output "${output}" PARENT_SCOPE)
  set(${name}_results "${results}" PARENT_SCOPE)
endfunction()

function(expect name text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: no match for \"${pattern}\"")
  endif()
endfunction()

run(mixed 1 Fixture.Passes Fixture.FailsAnAssertion Fixture.Aborts Fixture.PassesAfterTheCrash)
expect(mixed "${mixed_output}" "FAILED   Fixture\\.FailsAnAssertion \\([0-9]+ ms\\); its output:\n[^\n]*\n[^\n]*Failure")
expect(mixed "${mixed_output}" "the expected failure")
expect(mixed "${mixed_output}" "during Fixture\\.Aborts")
expect(mixed "${mixed_output}" "crashed  Fixture\\.Aborts \\(status 134\\)")
expect(mixed "${mixed_output}" "CRASHED  Fixture\\.Aborts\n")
expect(mixed "${mixed_output}" "passed   Fixture\\.PassesAfterTheCrash")
expect(mixed "${mixed_output}" "4 cases, 2 passed, 1 failed, 1 crashed, 0 skipped")
expect(mixed "${mixed_results}"
       "^passed\tFixture\\.Passes\t[0-9]+\nfailed\tFixture\\.FailsAnAssertion\t[0-9]+\ncrashed\tFixture\\.Aborts\t0\npassed\tFixture\\.PassesAfterTheCrash\t[0-9]+\n$")

run(together 1 Together.First Together.Second)
expect(together "${together_output}" "ended with status 3 after its cases")
expect(together "${together_output}" "passed   Together\\.First")
expect(together "${together_output}" "passed   Together\\.Second")
expect(together "${together_output}" "CRASHED  the process of these cases")

run(clean 0 Fixture.Passes Together.Second)
expect(clean "${clean_output}" "2 cases, 2 passed, 0 failed, 0 crashed, 0 skipped")
