// Message keys of the platform layer and their catalogue numbers.  Their texts
// are in qvsystem/locale/<bundle>/platform.txt; those of the fault keys
// (QVERR_EXCEPTION_*, threadstart.h) in diagnostics.txt.
#pragma once

namespace platformkeys {
constexpr long kPlatformExecRegexErr = 101000;     // RODOZIRIZ_API_PLATFORMEXEC_REGEX_ERR
constexpr long kPlatformExecCmdAbortErr = 101001;  // RODOZIRIZ_API_PLATFORMEXEC_CMD_ABORT_ERR
constexpr long kNotEnoughMemory = -1072693201;     // QVERR_NOT_ENOUGH_MEMORY
constexpr long kShortDataRead = 101003;            // QVERR_SHORT_DATA_READ
constexpr long kCannotTruncatePath = 101004;       // QVERR_CANNOT_TRUNCATE_PATH
}  // namespace platformkeys
