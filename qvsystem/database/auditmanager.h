// CAuditManager (g_sAuditManager): changes to the administration tables of
// the system database that leave one row per changed row in the audit table
// qv_audit (sql/050_qv_audit.sql): who, when, which kind of change (1
// insert, 2 delete, 3 update), which table (by its number in the audit
// table list, a stored format) and a remark with the row's values.
//
// It offers the audited insert, delete and update.
//
// Every operation holds the manager's mutex from start to end (audited
// changes of all threads run one at a time) and works on the pooled
// connection of the system database (DBManager, database id 0).  The mutex
// is not recursive and comes after the caller's own locks; under it only
// the database's locks are taken.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;

class CAuditManager {
public:
    // Audit row types.
    static constexpr int kInsert = 1;
    static constexpr int kDelete = 2;
    static constexpr int kUpdate = 3;
    // Numbers of the audit table list (1 to 58; 0 is not a table).  They are
    // stored in the audit rows: a number is never changed or reused.
    static constexpr int kCustomer = 3;
    static constexpr int kQvbox = 10;
    static constexpr int kLocation = 13;
    static constexpr int kLocationBilling = 14;
    static constexpr int kQvConfig = 18;
    static constexpr int kClientsTools = 26;
    static constexpr int kStorageLocations = 29;
    static constexpr int kStorageLock = 40;
    static constexpr int kTableCount = 59;

    // The name of a table number; null outside 1 to 58.
    static const char* TableName(int nTable);

    // Deletes the rows of table nTable that match the condition: the
    // statement's SQL text is the condition without WHERE, its parameters
    // bind it (copied; the statement is not changed).  First every matching
    // row is read and one audit row written for it, with the remark
    // "Delete: " and the columns named by entries as name='value' (", "
    // between; NULL reads as empty; each value cut to 1023 bytes at a
    // character boundary); then the DELETE runs.  A condition that matches
    // nothing writes no audit row and still runs the DELETE.  False with the
    // error filled (type 0x304; the connection's error number, -2 when it
    // has none; its text) when a statement fails: a failed read or audit row
    // leaves the table as it was (audit rows already written stay).  Entries
    // must be plain column names: a context entry (one that begins with a
    // quote), an unknown table number or no entries are refused with
    // "QVERR_AUDIT_INVALID_REQUEST" (0x301) and nothing is run.
    bool AuditedDelete(CApiError& error, const std::string& sUser,
                       const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase = nullptr);
    // Updates the rows of table nTable that match the condition (its SQL
    // text without WHERE; its parameters bind both the condition and the
    // new values): each assignment sets column .first to the parameter
    // named .second (":Name", a parameter of the condition statement).
    // First every matching row is read with its old values and the new
    // ones (as the database writes them as text); each row whose values
    // change gets one audit row of type kUpdate with the remark "Update: "
    // and the changed columns as name='old'->'new' (", " between; cut as
    // in AuditedDelete); then the UPDATE runs.  Errors and refusals as in
    // AuditedDelete (assignments must be plain column names and at least
    // one).  With pDatabase (here and in AuditedDelete) the statements run
    // on that connection (a caller's transaction on it), else on a pooled one.
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                       int nTable, const std::vector<std::pair<std::string, std::string>>& assignments,
                       ApiDatabase* pDatabase = nullptr);
    // Inserts one row into table nTable: each pair sets column .first to
    // the value expression .second (a parameter of the values statement,
    // ":Name"; the statement's SQL text is not used).  Then the row is read
    // back (the entries as columns; a pair whose parameter is missing or
    // NULL matches IS NULL, one whose value text is not empty matches its
    // value) and one audit row of type kInsert written per row read, with
    // the remark "Insert: " and the entries as name='value'.  False with the
    // error filled (as in AuditedDelete) when a statement fails; the
    // inserted row and the audit rows written before stay.  Plain column
    // names only, at least one pair and one entry, else
    // "QVERR_AUDIT_INVALID_REQUEST".  With pDatabase the statements run on
    // that connection (a caller's transaction on it), else on a pooled one.
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& columns,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase = nullptr);

private:
    // Held for each whole audited change (see the top of the file): after
    // the caller's locks, with only the database's locks under it.
    std::mutex m_Mutex;
};

extern CAuditManager g_sAuditManager;
