// The service-level history of a client (table slahistory): the 20-minute
// intervals in which the client's connections failed or were refused, with
// the credit the server's own history grants.
//
// Today the history is not rebuilt (the client event log it reads and the
// credit rules come with the operator administration helpers): a call
// changes nothing, answers true and is only counted.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// Rebuilds the SLA history rows of the client (its client number); false
// with the error filled on a database failure.  Any thread.
bool UpdateSLAHistory(const std::string& sClientNumber, CApiError& error);
// Calls since the process started.
int64_t SLAHistoryUpdates();
