// Look-ups between clients (rows of the system database's table qvbox) and
// customer accounts (table customer).  Both take a connection to the system
// database (id 0) from the process's database manager.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "system/chain/boxaccountnumber.h"  // GetBoxAccountNumber

class CApiError;

// Account id -> ids of the account's clients, in the order of the rows.
using BoxAccountMap = std::map<int64_t, std::vector<int64_t>>;


// Fills the map with the clients of the account, or of every account when
// nAccountId is below 1.  An account without clients gives true and an empty
// map.  On a failed query: false, the map empty, and the error record with
// type 0x304, the connection's last error number (-2 when that is 0) and its
// error text; without a database manager: false, -2 and
// "QVERR_SYSTEM_DATABASE_UNAVAILABLE".
bool LoadBoxAccountMap(BoxAccountMap& accounts, CApiError& err, int64_t nAccountId);
