// Database operations shared by the monitoring centres' request bodies
// (location tracing, remote-wipe and device-lock orders): the centre a GUID
// names, a centre's rows of a table as a map client (or account) id -> row
// id, the deletion of the rows a request did not mention, whether a centre
// watches a client or an account, and the stored form of an order's
// password.
//
// A GUID alone acts for a centre: it is compared with every centre's GUID
// in constant time (never by the database, never logged), and an empty
// GUID names no centre.  Table and column names come only from the bodies'
// own constants.  Errors: the database error (type 0x304) in the caller's
// CApiError.  No state, no locks; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;

namespace nocrows {

// Client id (or account id, 0 for NULL) -> row id; a row id made negative
// marks a row the request kept.
using RowMap = std::map<int64_t, int64_t>;

// The noc_id of the monitoring_settings row whose noc_guid equals sGuid;
// 0 when none does (an empty sGuid never does) and 0 with the database
// error set when the query fails.
int64_t GetNocIdByGuid(ApiDatabase& database, const std::string& sGuid, CApiError& error);

// The centre's rows of pszTable (WHERE noc_id = the centre): column 0 of
// pszColumns (NULL as 0) as key, column 1 as value, a later row replacing
// an earlier one's value.  False with the database error set.
bool LoadNocIdMap(ApiDatabase& database, int64_t nNocId, const char* pszTable, const char* pszColumns, RowMap& rows,
                  CApiError& error);

// Deletes, in key order, the row of every entry whose value is above 0
// (DELETE FROM pszTable WHERE pszIdColumn = value).  The first failure
// sets the database error and answers false; the rows deleted before it
// stay deleted.
bool DeleteUnmarkedRows(ApiDatabase& database, const char* pszTable, const char* pszIdColumn, const RowMap& rows,
                        CApiError& error);

// Runs the INSERT statement with " RETURNING id" added and records the new
// row as kept (rows[nKey] = -id), so that a later item of the same request
// for the same key updates that row instead of adding a second one.  False
// with the database error set.
bool InsertKeptRow(ApiDatabase& database, ApiPreparedStatement& statement, RowMap& rows, int64_t nKey,
                   CApiError& error);

// Which clients and accounts a centre watches (its monitoring_clients
// rows): the nearest level decides, the client's own row before its
// account's before the all-clients row; a monitored value of 0 watches
// nothing.
class CWatchedClients {
public:
    // Reads the centre's rows; false with the database error set.
    bool Load(ApiDatabase& database, int64_t nNocId, CApiError& error);
    // Whether the client, of the account nAccountId (0: no customer), is
    // watched.
    bool WatchesClient(int64_t nClientId, int64_t nAccountId) const;
    // Whether the account's clients are watched as a whole (its row, else
    // the all-clients row).
    bool WatchesAccount(int64_t nAccountId) const;

private:
    std::map<int64_t, int64_t> m_Clients;
    std::map<int64_t, int64_t> m_Accounts;
    bool m_bEvery = false;
    int64_t m_nEvery = 0;
};

// The account ids of the clients' customers (client id -> account id; a
// client without a qvbox row or customer is left out).  One query.
bool LoadClientAccounts(ApiDatabase& database, std::map<int64_t, int64_t>& accounts, CApiError& error);

// The text stored for an order's password: empty for an empty one, else
// the stored-secret form (api/encryptedvalue.h).  False with the coder's
// error set (no stored-secrets key).
bool StoredPassword(const std::string& sPlain, std::string& sStored, CApiError& error);

// The refusal of an item for a client or account the centre does not
// watch: "QVERR_NOC_NOT_WATCHED" with the id.
void SetNotWatched(CApiError& error, int64_t nId);

}  // namespace nocrows
