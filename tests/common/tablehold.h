// Test support: a table of a test database held exclusively by a
// transaction of the test's own connection, so that every statement of
// another session on it waits (an activity is kept running at a known
// point).  The transaction ends at Release or with the object.
//
//   CTableHold hold(m_Install.Database(), "public_files");
//   ASSERT_TRUE(hold.IsHeld());
//   ... start the activity, wait until WaitersOn(...) is 1 ...
//   hold.Release();
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "common/pgplugin.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"

class CTableHold {
public:
    CTableHold(CServerDatabase& db, const std::string& sTable)
    {
        m_pConnection = NewPgSQLDatabase(nullptr);
        if (!m_pConnection ||
            m_pConnection->Connect(db.ServerHost().c_str(), "", CServerDatabase::User().c_str(), "",
                                   db.Name().c_str(), std::atol(db.ServerPort().c_str()), nullptr) != 0 ||
            m_pConnection->ExecuteSQL("BEGIN", 0) != 0 ||
            m_pConnection->ExecuteSQL(("LOCK TABLE " + sTable + " IN ACCESS EXCLUSIVE MODE").c_str(), 0) != 0)
            m_pConnection.reset();
    }
    CTableHold(const CTableHold&) = delete;
    CTableHold& operator=(const CTableHold&) = delete;
    ~CTableHold() { Release(); }

    bool IsHeld() const { return m_pConnection != nullptr; }
    // Ends the transaction; the waiting statements go on.
    void Release()
    {
        if (m_pConnection)
            m_pConnection->ExecuteSQL("ROLLBACK", 0);
        m_pConnection.reset();
    }

    // The statement that counts the sessions waiting for a lock on the
    // table ("1\n" once one waits), for the database's Query.
    static std::string WaitersOn(const std::string& sTable)
    {
        return "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = '" + sTable +
               "' AND NOT l.granted";
    }

private:
    std::unique_ptr<ApiDatabase> m_pConnection;
};
