// CAuditManager (g_sAuditManager): changes to the administration tables of
// the system database that leave one row per changed row in the audit table
// qv_audit (sql/050_qv_audit.sql): who, when, which kind of change (1
// insert, 2 delete, 3 update), which table (by its number in the audit
// table list, a stored format) and a remark with the row's values.
//
// It offers the audited insert, delete and update, and the audited change
// of a client's tools bytes.
//
// Every operation holds the manager's mutex from start to end (audited
// changes of all threads run one at a time) and works on the pooled
// connection of the system database (DBManager, database id 0).  The mutex
// comes after the caller's own locks; under it only the database's locks
// are taken.  A caller that runs audited changes inside a transaction of
// its own opens it as a CHeldTransaction, which holds the mutex from before
// the BEGIN to after the end: a transaction that holds rows so never waits
// for the mutex while the mutex's holder waits for those rows.  Only that
// thread takes the mutex again (the audited changes inside it).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/sysdbaccess.h"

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
    static constexpr int kVarData = 15;
    static constexpr int kQvConfig = 18;
    static constexpr int kClientsTools = 26;
    static constexpr int kCustomerQuota = 27;
    static constexpr int kQvboxQuota = 28;
    static constexpr int kStorageLocations = 29;
    static constexpr int kStorageHisSettings = 36;
    static constexpr int kStorageLock = 40;
    static constexpr int kHistoryCustomerNum = 43;
    static constexpr int kHistoryBoxNum = 44;
    static constexpr int kHotfixDir = 53;
    static constexpr int kTableCount = 59;

    // The name of a table number; null outside 1 to 58.
    static const char* TableName(int nTable);

    // Remarks.  Entries name the columns a remark shows, in order, joined by
    // ", ".  A plain column shows as name='value' (values cut to 1023 bytes
    // at a character boundary).  An entry that begins with a quote is a
    // context text: it shows without its leading quote, with a quote after
    // each "=" and before each "," (the entry's own closing quote ends the
    // last value), so "'reason=%s'" formatted shows reason='...'.  It is
    // read as a constant bound as a parameter, never pasted into the SQL.
    // An entry "*column" names a secret column (a stored password): an
    // insert's remark shows "password changed" for it; an update's shows
    // "password changed" when a pair sets the column (which counts as a
    // change: a stored secret's form differs each time it is written) and
    // "password unchanged" otherwise.  Its value is never shown; delete
    // remarks leave secret columns out (a delete given one shows the
    // insert's text).
    // Value texts of parameters: integer "%ld", unsigned "%lu", unsigned
    // 64-bit "%llu", time the local time text (empty for 0 and below),
    // doubles "%lf", texts as they are, binary "<BINARY DATA>", NULL "NULL".
    //
    // Every operation runs its statements in one transaction on a pooled
    // connection of the system database (with pDatabase: on that
    // connection, inside the caller's transaction), so a failure leaves
    // neither the change nor its audit rows.  False with the error filled
    // (type 0x304; the connection's error number, -2 when it has none; its
    // text) when a statement fails; an unknown table number, no entries or
    // a pair column that is not a plain name is refused with
    // "QVERR_AUDIT_INVALID_REQUEST" (0x301) and nothing runs.

    // Deletes the rows of table nTable that match the condition (the
    // statement's SQL text without WHERE; its parameters are copied, the
    // statement is not changed): one audit row per matching row, remark
    // "Delete: " and the entries, then the DELETE.  A condition that matches
    // nothing writes no audit row and still runs the DELETE.
    bool AuditedDelete(CApiError& error, const std::string& sUser,
                       const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase = nullptr);
    // Updates the rows of table nTable that match the condition (its SQL
    // text without WHERE; its parameters bind both the condition and the
    // new values): each pair sets column .first to the expression .second
    // (normally a parameter ":Name").  Each matching row is read with the
    // entries as columns; an entry that is a pair column is compared, by
    // the type of the pair's parameter, with the stored value (integer,
    // time, unsigned and 64-bit as integers, doubles as doubles, texts byte
    // for byte, binary byte for byte, NULL equal only to NULL; an
    // expression that is no parameter always differs).  A row with a
    // changed column gets one audit row of type kUpdate, remark "Update: "
    // and per entry: an equal column name='new', a changed one
    // name: 'old'->'new' (name: 'old' when the two texts are equal; for an
    // expression that is no parameter name: '<Invalid><Invalid value>'),
    // any other entry name='stored'.  Unchanged rows write nothing; pair
    // columns that are not entries are set but never compared.
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                       int nTable, const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase = nullptr);
    // The same with the pair columns as the entries.
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                       int nTable, const std::vector<std::pair<std::string, std::string>>& pairs,
                       ApiDatabase* pDatabase = nullptr);
    // Inserts one row into table nTable: each pair sets column .first to
    // the expression .second (normally a parameter of the values statement;
    // its SQL text is not used).  The row is read back by its values (a
    // pair whose expression is no parameter, or a NULL one, as IS NULL; one
    // whose value text is empty not at all; DISTINCT unless an entry holds
    // a quote) and each row read gets an audit row of type kInsert, remark
    // "Insert: " and the entries (a time pair column shows its parameter's
    // value text).  No row read back writes no audit row and is success.
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase = nullptr);
    // Sets the client's clients_tools.tools to the 6 bytes at pTools (in
    // their stored, scrambled form).  Null pTools: true at once, nothing
    // run.  When the enabled-tools mask (the first 4 unscrambled bytes,
    // little-endian) differs from the stored one, one audit row of type
    // kUpdate for table clients_tools with the remark
    // "Update: box_id='<id>', tools: 0x<old> -> 0x<new>" ("%04lx"); bytes 4
    // and 5 take no part.  A client without a clients_tools row changes
    // nothing and writes no audit row.  Errors and pDatabase as above.
    bool UpdateClientTools(CApiError& error, const std::string& sUser, unsigned long nBoxId, const char* pTools,
                           ApiDatabase* pDatabase = nullptr);

    // A transaction on the caller's connection for audited changes (given
    // that connection) and plain statements: the manager's mutex is held
    // from construction until the transaction has ended (a successful
    // Commit, or destruction, which rolls an open transaction back), the
    // transaction from Begin to Commit.  Taken after the caller's own
    // locks, as an audited change is; no other lock is taken while the
    // mutex is held, and no audited change is made on another connection.
    // Work after a successful Commit runs without the mutex.
    class CHeldTransaction {
    public:
        CHeldTransaction(CAuditManager& manager, ApiDatabase& database)
            : m_Hold(manager.m_Mutex), m_Transaction(database)
        {
        }
        CHeldTransaction(const CHeldTransaction&) = delete;
        CHeldTransaction& operator=(const CHeldTransaction&) = delete;
        bool Begin(CApiError& error) { return m_Transaction.Begin(error); }
        bool Commit(CApiError& error)
        {
            if (!m_Transaction.Commit(error))
                return false;
            if (m_Hold.owns_lock())
                m_Hold.unlock();
            return true;
        }

    private:
        // Declared first: released after the transaction has ended.
        std::unique_lock<std::recursive_mutex> m_Hold;
        sysdb::CTransaction m_Transaction;
    };

private:
    // Held for each whole audited change (see the top of the file): after
    // the caller's locks, with only the database's locks under it; held
    // again only by the thread of a CHeldTransaction.
    std::recursive_mutex m_Mutex;
};

extern CAuditManager g_sAuditManager;
