// The service-level history of a client (table slahistory): the 20-minute
// intervals in which the client's connections failed or were refused, each
// with the credit minutes the server's own history (client "System") grants.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// Extends the client's history (its client number) up to now: drops the
// previous run's closing row (the last row, when its credit is 0), then
// from the end of the last row (the first of the current month, local time,
// when the client has none) walks its stop-connect and connect-failed
// events in time order, one per 20-minute slot counted from that start.  A
// slot's interval is written when another event of the same client activity
// (client_ex_long) is a connection refused or an activity disabled; the
// walk stops at the first interval that has not ended by now.  Last, a
// closing row with credit 0 ends on the last 20-minute boundary before now
// (or, after a written interval, on the last boundary counted from it),
// unless that is not later than the last interval written.
//
// False with the database's error (type 0x304) when the history or the
// events cannot be read, or when an interval's credit cannot be read (rows
// written before stay); the inserts and the delete never fail it.  Any
// thread; no lock.
bool UpdateSLAHistory(const std::string& sClientNumber, CApiError& error);
// The same with the current time given (seconds since 1970).
bool UpdateSLAHistoryAt(const std::string& sClientNumber, int64_t nNow, CApiError& error);

// The credit minutes of the interval [nStart, nEnd]: the summed minutes of the
// server's own rows (client "System") whose interval [from_date, to_date)
// holds the start or the end, or lies strictly inside, at most 20.  The
// error is cleared first; 0 with the database's error (a non-zero number)
// when the query fails.
int GetSystemSLAMinutes(ApiDatabase& database, int64_t nStart, int64_t nEnd, CApiError& error);
