// The client size statistics request ClientStatistics (4368 version 8): the
// sizes of qvbox_size and qvset_size per customer (operation 0), per client
// with its averages, maxima and latest backup time (1) and per active
// backup set (2).
//
// Every operation: the director first writes the sizes it accounts
// (UpdateBackupSize); with header field 4 set the archived sizes are
// refreshed from the archiving server first (UpdateZekArchivedSizes, the
// application's UpdateZekSizes(true)), which
// without a registered archiving server changes nothing and returns at
// once, so the stored figures are answered.  The header narrows the
// statement (bound values); the request's items narrow the answer through
// MatchesStatisticsFilter.  Any other operation: "QVERR_INVALID_OPERATION".
// A failed query: the database error (type 772), the items appended before
// it kept.
//
// Rights: every logged-in operator.  Reads only; no lock of its own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "ombrixapi/operator/salesstatisticsmessages.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// What the request's items ask for: customers, clients and (client, set)
// pairs, compared as exact texts.
struct SStatisticsWanted {
    std::set<std::string> customers;
    std::set<std::string> clients;
    std::set<std::pair<std::string, int64_t>> sets;
    bool bAny = false;  // the request had items at all
};

// Builds the wanted sets: an item with a request id of 1 or more names the
// pair (client, set); otherwise its client when not empty, else its
// customer when not empty; an item with all three empty names nothing.
SStatisticsWanted BuildStatisticsWanted(const ApiItems<ClientStatisticsList>& items);

// True when the answer row is wanted: its customer or its client is named,
// or its (client, set) pair is; with nothing named at all every row is.
bool MatchesStatisticsFilter(const ClientStatisticsList& row, const std::set<std::string>& customers,
                             const std::set<std::string>& clients,
                             const std::set<std::pair<std::string, int64_t>>& sets);

int OperOnClientStatistics(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
