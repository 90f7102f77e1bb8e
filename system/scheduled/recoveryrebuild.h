// The rebuild of the recovery requests from storage: a walk over every
// account, client and backup set of the stored-data layout (the path
// manager's id iterators), checked against the database's client ->
// account map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class CApiError;
class CBasicPathManager;

namespace recoveryrebuild {

// Mode 1 makes table qvset_recovery anew in one transaction: every row
// deleted, the libraries row (0, 0, "Libraries"), then one pending row per
// backup set found.  Any other mode only walks (nothing is written).
constexpr int kModeRebuild = 1;

// Records an error as an event with the extra text.
using EventSink = std::function<void(const CApiError& error, const char* pszExText)>;

// Walks storage below "data/" (made first when missing; a failure is
// ignored).  A client that the map lacks, or holds under another account,
// is reported ("QVERR_FAILED_GET_CLIENT_ACC_ID" with client and account,
// "DR Search") and its sets passed over; listing failures are reported
// with "DR Search" too.  A set's name is the set name of its directory
// description when that loads and names one, else its storage path.
// True when the walk ended (mode 1: and the new rows are committed).  Mode
// 1 returns false, with the table as it was before, when the transaction
// cannot be opened, a row cannot be written (the walk stops there) or the
// commit fails; the failure is in error.
bool RebuildRequests(const std::map<int64_t, int64_t>& clientAccounts, int64_t nMode,
                     CBasicPathManager& paths, const EventSink& sink, CApiError& error);

} // namespace recoveryrebuild
