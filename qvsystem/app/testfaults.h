// File faults for the test runs of the whole program.  A test that runs
// qvsystem_dc end to end sets the environment variable; a server started
// without it reads every file as it always does:
//   QV_TEST_SHORT_READS  path fragments separated by ':'; every read of a
//                        file whose path holds one of them comes back short
//                        (platformfs::SetShortReadPaths,
//                        platform/platformfsfaults.h)
#pragma once

// Reads the variable and turns the short reads on when it names any path.
// Once at start-up, before any thread starts (the workers inherit it
// through fork).
void ApplyTestFileFaults();
