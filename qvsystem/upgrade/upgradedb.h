// What the runtime upgrade steps (runtimeupgrade.h) share: the connection
// they work on, the event-log rows of their failures and the transaction
// that makes one change all or nothing.
//
// A transaction holds its connection for the calling thread: the database
// manager hands it to nobody else until it ends, and the event writer
// cannot insert on it meanwhile (with a pool of one the row would only
// reach the system log).  So events queued before are written first, a step
// ends its transaction before it logs anything, and it takes nothing from
// the director (whose id sequences are written through a pooled
// connection) while one is open.
#pragma once

#include "ombrixapi/sysdbaccess.h"

class ApiDatabase;
class CApiError;

namespace upgradedb {

// The connection and its failures are the subsystems' own (sysdbaccess.h):
// the pooled connection of the system database through the process's
// database manager (the server registers g_DBManager), and the database
// error of type 0x304.
using sysdb::Connection;
using sysdb::SetDatabaseError;

// One event-log row of the error with the step's extra text, an empty user
// and extra number 0.
void LogError(const CApiError& error, const char* pszStep);

// One transaction on a connection.  Begin waits until the events handed
// over so far are written, then opens it; Commit ends it; an object
// destroyed while its transaction is still open rolls it back.  On a failed
// Begin or Commit the error holds the database's failure (taken before the
// roll-back), and the transaction is over.
class CTransaction {
public:
    explicit CTransaction(ApiDatabase& database) : m_Database(database) {}
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    ~CTransaction();

    bool Begin(CApiError& error);
    bool Commit(CApiError& error);
    // Ends an open transaction without its changes; nothing when none is
    // open.
    void Rollback();

private:
    ApiDatabase& m_Database;
    bool m_bOpen = false;
};

} // namespace upgradedb
