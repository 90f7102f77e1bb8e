// The system-database side of the recovery requests: table qvset_recovery,
// the client -> account map the requests are checked against, the reset of
// qv_config 4 and the invalidation of the persistent locks after a rebuild.
// Every function works on the pooled connection of the system database and
// takes no lock of its own; the recovery manager calls them under its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/dbmanager.h"

class ApiDatabase;
class CApiError;

namespace recoverytable {

// client id -> account id, from every qvbox row joined with customer on
// account_num.  False with the database's error.
bool ReadClientAccounts(std::map<int64_t, int64_t>& out, CApiError& error);

struct Row {
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    std::string sSetName;
    int32_t nStatus = 0;
};
// Every row with status 2, by (box_id, req_id).  False with the error.
bool ReadPendingRows(std::vector<Row>& out, CApiError& error);
// Deletes the row of the request; false with the error.
bool DeleteRow(int64_t nBoxId, int64_t nSetId, CApiError& error);
// qv_config 4 set to '0' without an audit row (the manager's fall-back when
// the program installed no audited reset).
bool ResetRebuildSetting(CApiError& error);
// Marks every persistent lock invalid (status 1).
bool InvalidatePersistentLocks(CApiError& error);

// The rebuild of the table in one transaction on one connection held for
// it: Begin deletes every row and inserts the libraries row; Insert adds a
// set's row; Commit makes them visible.  Any failure rolls the transaction
// back (the table is as it was) and every later call fails at once;
// destroying an open writer rolls it back.
class CRebuildWriter {
public:
    CRebuildWriter() = default;
    CRebuildWriter(const CRebuildWriter&) = delete;
    CRebuildWriter& operator=(const CRebuildWriter&) = delete;
    ~CRebuildWriter();

    bool Begin(CApiError& error);
    bool Insert(int64_t nBoxId, int64_t nSetId, const std::string& sSetName, CApiError& error);
    bool Commit(CApiError& error);

private:
    void Rollback();

    // Keeps the process's database manager, and with it the connection,
    // while the transaction lasts.
    std::unique_ptr<DBManager::ProcessManagerUser> m_pUser;
    ApiDatabase* m_pDatabase = nullptr;
    bool m_bOpen = false;
};

} // namespace recoverytable
