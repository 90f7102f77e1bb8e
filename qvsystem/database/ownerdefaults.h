// The rows every new customer and client needs beside its own row: quotas,
// sizes, storage-history settings, tools, cluster node and address range.
// None of these inserts is audited.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// A new customer's customer_quota row (no quota, unit GB, levels 75, 85,
// 95, stop 10, the same for its clients' defaults) and its
// storage_his_settings row (cust_id, box 0) copied from the system default
// (0/0; 1440 and 3 when there is none or it cannot be read).  Stops at the
// first failing insert: false with the database error (type 0x304; -2
// without a number); rows written before stay.  With pDatabase the
// statements run on that connection (a caller's transaction), else on a
// pooled connection of the system database.
bool AddCustomerDefaults(int64_t nAccountId, CApiError& error, ApiDatabase* pDatabase = nullptr);

// A new client's rows, in this order: qvbox_quota (no quota, unit MB, the
// levels as above, the account id), qvbox_size (zero sizes, the three times
// now), storage_his_settings copied from its customer's row (cust_id/0;
// 1440 and 3 without one), clients_tools (local_type 1), qvbox_cluster
// (node 0) and qvbox_address (0.0.0.0 to 255.255.255.255).  Failures and
// pDatabase as for AddCustomerDefaults.
bool AddClientDefaults(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase* pDatabase = nullptr);
// The same rows as AddClientDefaults, sent together in one round trip, for
// a caller inside its own open transaction on database: a failing insert
// fails the rest of the transaction too (false with the database error),
// which the caller then rolls back.
bool AddClientDefaultsInTransaction(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase& database);
