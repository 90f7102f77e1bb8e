// What the quota, billing and disaster-restore handlers ask of the server
// program above them: the operator helpers' backup-set sizes, the billing
// engine's recalculation of the service-level minutes, the audited delete
// of the administration tables, and the clock the handlers read.  The
// program installs the first three at start-up (InstallServerHooks), before
// the client listener starts; tests install the same (the shared test main
// does).  Until then there is none, and a handler that needs one answers
// "QVERR_OPERATION_UNKNOWN" instead of acting without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ApiPreparedStatement;
class CApiError;
struct DetailedSetSizeList;

// The client's backup sets with their stored and library sizes, in
// ascending set order, after the director's size list was written out;
// false with the database's error.
using ClientSetSizesFn = bool (*)(int64_t nClientId, std::vector<DetailedSetSizeList>& sizes, CApiError& error);
void SetClientSetSizesSource(ClientSetSizesFn pfnSizes);
ClientSetSizesFn ClientSetSizesSource();

// Fills the minutes of the service-level history from the monitoring
// client's reported periods; false with the database's error.
using SLAMinutesRecalcFn = bool (*)(CApiError& error);
void SetSLAMinutesRecalc(SLAMinutesRecalcFn pfnRecalc);
SLAMinutesRecalcFn SLAMinutesRecalc();

// Deletes the rows of the audited table nTable (its number in the audit
// table list) that the condition (SQL text without WHERE, with its bound
// parameters) matches, one audit row per row with the entries' old values,
// under the acting user; false with the error filled.
using ClientAuditedDeleteFn = bool (*)(CApiError& error, const std::string& sUser,
                                       const ApiPreparedStatement& condition, int nTable,
                                       const std::vector<std::string>& entries);
void SetClientAuditedDelete(ClientAuditedDeleteFn pfnDelete);
ClientAuditedDeleteFn ClientAuditedDelete();

// The handlers' clock, seconds since 1970: time(nullptr) unless a test
// installed another (null: back to time).
using AccountClockFn = int64_t (*)();
void SetAccountRequestsClock(AccountClockFn pfnNow);
int64_t AccountRequestsNow();
