// The starts of the library clean-up and the log clean-up that operators
// ask for (the requests QvLibs, operation 0 / sub-operation 6, and
// DeleteSystemLogs).  Each answers at once: the error of a refusal, or
// true once the activity runs; nobody waits for the work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CActivityManager;
class CApiError;
class CCleanLibrary;
class CCleanLogsActivity;

// Refused on a read-only server ("QVERR_QVSYS_READ_ONLY") and while the
// server recovers its storage ("QVERR_MODE_ONLINE_DR"); otherwise the
// library lock (its refusal: another clean-up runs) and the start.
bool StartCleanLibraryOnRequest(CActivityManager& manager, CApiError& error,
                                std::shared_ptr<CCleanLibrary>* pOut = nullptr);

// Refused for an operation other than 0 ("QVERR_INVALID_OPERATION");
// otherwise the log clean-up's lock and start, archiving under
// sArchiveRoot (the backup root), with one task per (log table code,
// months) item in order, the input then complete.  An empty list starts
// an activity that ends at once.
bool StartDeleteSystemLogsOnRequest(CActivityManager& manager, int32_t nOperation,
                                    const std::vector<std::pair<int32_t, int32_t>>& items,
                                    const std::string& sArchiveRoot, CApiError& error,
                                    std::shared_ptr<CCleanLogsActivity>* pOut = nullptr);
