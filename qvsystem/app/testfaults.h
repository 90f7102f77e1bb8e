// File faults for the test runs of the whole program.  A test that runs
// qvsystem_dc end to end sets the environment variables; a server started
// without them reads and writes every file as it always does:
//   QV_TEST_SHORT_READS  path fragments separated by ':'; every read of a
//                        file whose path holds one of them comes back short
//                        (platformfs::SetShortReadPaths,
//                        platform/platformfsfaults.h)
//   QV_TEST_FAILED_WRITES path fragments separated by ':'; once
//                        QV_TEST_FAILED_WRITES_PASS (a whole number, 0 when
//                        unset) writes to such files have gone through,
//                        every further one fails with EIO
//                        (platformfs::SetFailedWritePaths)
#pragma once

// Reads the variables and turns the short reads and failed writes on when
// they name any path.
// Once at start-up, before any thread starts (the workers inherit it
// through fork).
void ApplyTestFileFaults();
