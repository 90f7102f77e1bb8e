// Work killed with SIGKILL in the middle, for tests that show a
// path leaves the store and the database whole after a kill -9: the work
// runs in a child process (fork) with a database manager of its own, and is
// killed either at the n-th file operation of a kind (the file API's fault
// injector, platform/platformfsfaults.h), while a chosen SQL statement of
// it waits in the database (a trigger holds it until the kill), or where
// the work itself says.  The test
// then looks at the files and rows the child left and runs the path again.
//
//   CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});   // the child's g_DBManager on the test's database
//   EXPECT_EQ(killer.AtFileOp(FSFaultKind::Sync, 3, [&] { RunPass(); }), "");
//   EXPECT_EQ(killer.AtStatement({"second batch", "BEFORE INSERT ON t FOR EACH STATEMENT", false},
//                                [&] { RunPass(); }), "");
//   EXPECT_EQ(killer.AtKillHere([&] { QueueTasks(); CKillPoint::KillHere(); }), "");
//   ... check the files and rows, run the pass again, check again ...
//
// To pick an n in the middle, count the kind's operations of an unkilled run
// with a CFSFaultInjector of the test's (Count).  Fork before the code
// under test starts threads of its own in the test process: the child gets
// only the forking thread.  The child reaches the database only through the
// process manager (DBManager::SetProcessManager) it connects anew: first
// it lets go of every socket it inherited (each is pointed at /dev/null, so
// nothing it does reaches the parent's sessions), then connects either a
// test manager or the server's own g_DBManager.  Its sessions carry the
// application name "qvkill-<child pid>", so the parent can wait for them to
// end on a server other tests share.
#pragma once

#include <functional>
#include <string>

#include "common/pgplugin.h"
#include "ombrixapi/apidatabase.h"
#include "platform/platformfs.h"

// The database the child works on.  sName empty: the test server's own
// database (PGDATABASE); nPort 0: the test server (PGHOST, PGPORT), else
// 127.0.0.1:nPort (a cluster of the test's, common/pgcluster.h).
// bServerManager: the child connects the server's g_DBManager (as
// common/serverconnection.h does) for code that uses it; else a test
// manager.  Either becomes the child's process manager.
struct SKillDatabase {
    std::string sName;
    int nPort = 0;
    bool bServerManager = false;
    int nPoolSize = 4;   // the child's connections
};

// Where a child is held in the database: a trigger clause that names the
// table and the event ("BEFORE UPDATE ON t FOR EACH ROW WHEN (NEW.id = 2)"
// or "BEFORE INSERT ON t FOR EACH STATEMENT"), and whether it is a row
// trigger.  The trigger waits and then lets the statement go on unchanged.
struct SHoldPoint {
    const char* pszName;
    const char* pszTrigger;
    bool bRowLevel;
};

class CKillPoint {
public:
    // Work without a database: only AtFileOp, and the child connects
    // nothing.
    CKillPoint();
    // Work on the database: the killer keeps a connection of its own to it
    // (for the hold triggers and the wait for the child's sessions); Error()
    // says why when it cannot connect, and every call then fails with it.
    explicit CKillPoint(SKillDatabase where);
    // Drops the hold functions it made.
    ~CKillPoint();
    CKillPoint(const CKillPoint&) = delete;
    CKillPoint& operator=(const CKillPoint&) = delete;
    const std::string& Error() const { return m_sError; }

    // Runs work in a child that is killed at its nCall-th operation of the
    // kind (1 = the first).  Returns "" once the child was killed there and
    // its database sessions have ended, else what went wrong (the work ended
    // first, the child failed to set up, its sessions stayed).
    std::string AtFileOp(FSFaultKind eKind, unsigned nCall, const std::function<void()>& work);

    // Runs work in a child, waits until one of its statements waits at the
    // hold point's trigger, kills the child, then lets the held statement
    // go on as a statement the server already had goes on after a real
    // kill (inside a transaction the child had open it is rolled back with
    // it once the server sees the client gone).  Returns "" when the child
    // was killed while held and its sessions have ended, else what went
    // wrong.  The trigger is dropped again either way.
    std::string AtStatement(const SHoldPoint& point, const std::function<void()>& work);

    // Runs work in a child that kills itself (SIGKILL) where work calls
    // KillHere(): a kill at a point the work reaches by itself (its threads
    // still running), where what the child held only in memory is lost.
    // Returns "" once the child died so and its sessions have ended, else
    // what went wrong (the work returned first, ...).
    std::string AtKillHere(const std::function<void()>& work);
    // In the work of AtKillHere: the kill.
    [[noreturn]] static void KillHere();

private:
    // Forks; the child sets up its manager, calls prepare, then work, and
    // exits with 3 when the work returns.
    int Fork(const std::function<void()>& prepare, const std::function<void()>& work);
    // Waits (up to a minute) until no session of the child is left.
    std::string WaitForSessions(int nPid);
    // The child nPid (-1: the fork failed) reaped: "" once it died of
    // SIGKILL and its database sessions are gone, else what happened.
    std::string ReapKilled(int nPid);
    std::string Exec(const std::string& sSQL);
    std::string Value(const std::string& sSQL);

    // The child's connection to the database (after letting go of the
    // inherited sockets); false when it cannot connect.
    bool ConnectChild();

    bool m_bDatabase = false;
    SKillDatabase m_Where;
    CPgTestManager m_Watcher;
    std::string m_sHost;
    ApiDatabase* m_pWatch = nullptr;
    std::string m_sError;
    std::string m_sSuffix;   // this process's names: functions, trigger, lock key
    bool m_bFunctions = false;
};
