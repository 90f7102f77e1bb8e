/*
 * Runs a piece of work in a forked child, has the child die by SIGKILL at a chosen point, and
 * reports "" when that happened or a text saying why not. The point is a file operation, a place
 * in the work itself, or a database statement at which a trigger holds the child on an advisory
 * lock. The parent keeps its own watching connection, which owns that lock and sees the child's
 * sessions by their application name. With a database, success also means that the child's
 * sessions are gone from the server, so the test looks at a settled state.
 */
#include "common/killpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "api/eventlog.h"
#include "common/serverdatabase.h"
#include "ombrixapi/dbmanager.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

// Limits each wait separately, so one AtStatement may use it twice: once until the child is held,
// once until its sessions end. The "within a minute" text there depends on this value.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

// Exit codes of a child that was not killed.
constexpr int kExitNoDatabase = 2;
constexpr int kExitWorkEnded = 3;

// Turns a waitpid status into the reason a run failed; a child that crashed with SIGSEGV, for
// example, gives "the child died of signal 11".
std::string EndedText(int nStatus)
{
    if (WIFEXITED(nStatus)) {
        if (WEXITSTATUS(nStatus) == kExitWorkEnded)
            return "the work ended before the kill point";
        if (WEXITSTATUS(nStatus) == kExitNoDatabase)
            return "the child could not connect to the database";
        return "the child exited with " + std::to_string(WEXITSTATUS(nStatus));
    }
    if (WIFSIGNALED(nStatus))
        return "the child died of signal " + std::to_string(WTERMSIG(nStatus));
    return "the child ended with status " + std::to_string(nStatus);
}

}  // namespace

CKillPoint::CKillPoint() : m_sSuffix(std::to_string(getpid())) {}

CKillPoint::CKillPoint(SKillDatabase where)
    : m_bDatabase(true), m_Where(std::move(where)), m_sSuffix(std::to_string(getpid()))
{
    const char* pszDatabase = std::getenv("PGDATABASE");
    const std::string sName = !m_Where.sName.empty() ? m_Where.sName : pszDatabase != nullptr ? pszDatabase : "";
    const std::string sHost = m_Where.nPort != 0 ? "127.0.0.1" : CServerDatabase::Host();
    const int nPort = m_Where.nPort != 0 ? m_Where.nPort : std::atoi(CServerDatabase::Port().c_str());
    // The resolved values are stored back because the child later opens its own connections from
    // them and must reach the same database as the watcher.
    m_Where.sName = sName;
    m_Where.nPort = nPort;
    m_sHost = sHost;
    // The watcher has a single connection. The advisory lock belongs to a session, so taking and
    // releasing it must go through the same one.
    if (m_Watcher.AddDatabase(0, 1, "PostgreSQL", sHost.c_str(), "", CServerDatabase::User().c_str(), "",
                              sName.c_str(), nPort, nullptr) != 0)
        m_sError = "no connection to " + sName + ": " + m_Watcher.GetLastErrorText();
    else if ((m_pWatch = m_Watcher.GetConnection(0, false)) == nullptr)
        m_sError = "no connection to " + sName;
}

bool CKillPoint::ConnectChild()
{
    // Every inherited socket now writes to /dev/null: closing or using the
    // parent's connections here cannot reach their sessions.
    const int nNull = open("/dev/null", O_RDWR);
    if (nNull < 0)
        return false;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        // Descriptors are collected first and replaced after closedir, so the directory is not
        // changed while it is being listed. Standard input, output and error are left alone.
        std::vector<int> sockets;
        while (const dirent* pEntry = readdir(pDir)) {
            const int fd = std::atoi(pEntry->d_name);
            struct stat st;
            if (fd > 2 && fd != dirfd(pDir) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
                sockets.push_back(fd);
        }
        closedir(pDir);
        for (int fd : sockets)
            dup2(nNull, fd);
    }
    close(nNull);
    if (!m_bDatabase)
        return true;
    DBManager* pManager = nullptr;
    if (m_Where.bServerManager) {
        // The parent's connections may have been in use by its other
        // threads at the fork: the child leaves them alone.
        g_DBManager.AbandonAllDatabasesInChild();
        if (!g_DBManager.SetLibraryDirectory(PgSQLPluginDirectory()))
            return false;
        pManager = &g_DBManager;
    } else {
        pManager = new CPgTestManager();   // the child's until its end
    }
    if (pManager->AddDatabase(0, m_Where.nPoolSize, "PostgreSQL", m_sHost.c_str(), "",
                              CServerDatabase::User().c_str(), "", m_Where.sName.c_str(), m_Where.nPort,
                              nullptr) != 0)
        return false;
    // A thread of the parent (an event writer) may have been using the
    // process's manager at the fork.
    DBManager::ForgetProcessManagerUsersInChild();
    DBManager::SetProcessManager(pManager);
    return true;
}

CKillPoint::~CKillPoint()
{
    // CASCADE also drops a trigger that still uses the function. The child never gets here, since
    // it ends by signal or _exit, which runs no destructors.
    if (m_bFunctions && m_pWatch != nullptr) {
        Exec("DROP FUNCTION IF EXISTS qvkill_hold_row_" + m_sSuffix + "() CASCADE");
        Exec("DROP FUNCTION IF EXISTS qvkill_hold_statement_" + m_sSuffix + "() CASCADE");
    }
}

int CKillPoint::Fork(const std::function<void()>& prepare, const std::function<void()>& work)
{
    // The child gets only this thread: the event writer, which an earlier
    // run in this process may still keep busy, must not hold its queue's
    // lock (or the allocator's) at the fork, or the child's first event
    // waits for it for ever.
    FlushEventLog();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: an event writer and connections of its own, named for the
    // parent's wait.  Another thread of the parent may have been logging at
    // the fork, its hold on the writer's lock copied into the child.
    ForgetEventLogWriterInChild();
    // libpq reads PGAPPNAME when it connects, so this must come before ConnectChild. The pid is
    // the child's own, the same number the parent gets from fork and searches for.
    setenv("PGAPPNAME", ("qvkill-" + std::to_string(getpid())).c_str(), 1);
    if (!ConnectChild())
        _exit(kExitNoDatabase);
    prepare();
    work();
    // _exit skips static destructors and exit handlers, which would otherwise act on state copied
    // from the parent.
    _exit(kExitWorkEnded);
}

std::string CKillPoint::AtFileOp(FSFaultKind eKind, unsigned nCall, const std::function<void()>& work)
{
    if (!m_sError.empty())
        return m_sError;
    std::unique_ptr<platformfs::CFSFaultInjector> pFaults;
    // The injector is created in the child, after it has connected, so the parent's file
    // operations are not affected. The pointer is declared outside the lambda so that the injector
    // outlives prepare and is still there during work.
    const int nPid = Fork(
        [&] {
            pFaults = std::make_unique<platformfs::CFSFaultInjector>();
            pFaults->ArmKill(eKind, nCall);
        },
        work);
    return ReapKilled(nPid);
}

// The work has to call KillHere itself; if it returns instead, the result is "the work ended
// before the kill point".
std::string CKillPoint::AtKillHere(const std::function<void()>& work)
{
    if (!m_sError.empty())
        return m_sError;
    const int nPid = Fork([] {}, work);
    return ReapKilled(nPid);
}

std::string CKillPoint::ReapKilled(int nPid)
{
    if (nPid < 0)
        return "fork failed";
    int nStatus = 0;
    if (waitpid(nPid, &nStatus, 0) != nPid)
        return "waitpid failed";
    // Only SIGKILL counts as success; a normal exit or a crash by another signal is reported as a
    // failure.
    if (!WIFSIGNALED(nStatus) || WTERMSIG(nStatus) != SIGKILL)
        return EndedText(nStatus);
    return WaitForSessions(nPid);
}

void CKillPoint::KillHere()
{
    // SIGKILL cannot be caught or blocked; the loop leaves no path back to the caller.
    for (;;)
        raise(SIGKILL);
}

std::string CKillPoint::AtStatement(const SHoldPoint& point, const std::function<void()>& work)
{
    if (!m_sError.empty())
        return m_sError;
    if (m_pWatch == nullptr)
        return "no database to hold the child in";
    // The parent's pid serves both as name suffix and as lock key, so test processes sharing a
    // database stay apart: pid 4242 uses qvkill_hold_row_4242 and lock 4242.
    const std::string& k = m_sSuffix;
    if (!m_bFunctions) {
        for (const char* pszKind : {"row", "statement"}) {
            // The function takes the lock in shared mode and releases it at once, so it blocks
            // only while the watcher holds the exclusive lock. A BEFORE row trigger must return
            // NEW for an inserted or updated row to go through; a statement trigger's result is
            // ignored.
            const std::string sWhy = Exec(
                "CREATE OR REPLACE FUNCTION qvkill_hold_" + std::string(pszKind) + "_" + k +
                "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_lock_shared(" + k +
                "); PERFORM pg_advisory_unlock_shared(" + k + "); RETURN " +
                (std::string(pszKind) == "row" ? "NEW" : "NULL") + "; END $$");
            if (!sWhy.empty())
                return sWhy;
        }
        m_bFunctions = true;
    }
    const std::string sTrigger = "qvkill_hold_" + k;
    std::string sWhy = Exec("CREATE TRIGGER " + sTrigger + " " + point.pszTrigger + " EXECUTE FUNCTION qvkill_hold_" +
                            (point.bRowLevel ? "row_" : "statement_") + k + "()");
    if (!sWhy.empty())
        return sWhy;
    // DROP TRIGGER needs the table's name, which the caller gives only inside the trigger text, so
    // it is read back from the catalog.
    const std::string sTable = Value("SELECT tgrelid::regclass FROM pg_trigger WHERE tgname = '" + sTrigger + "'");
    // Taken before the fork; otherwise the child could pass the trigger before the lock is held.
    Value("SELECT pg_advisory_lock(" + k + ")");

    const int nPid = Fork([] {}, work);
    if (nPid < 0) {
        sWhy = "fork failed";
    } else {
        // Held: a session of the child waits for the lock.
        const std::string sHeld = "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                                  "WHERE l.locktype = 'advisory' AND NOT l.granted AND a.application_name = 'qvkill-" +
                                  std::to_string(nPid) + "'";
        const auto tEnd = std::chrono::steady_clock::now() + kPatience;
        int nStatus = 0;
        bool bEnded = false;
        while (Value(sHeld) == "0") {
            // Also reaps a child that ended early. bEnded then prevents the kill below, because a
            // reaped pid may already belong to another process.
            if (waitpid(nPid, &nStatus, WNOHANG) == nPid) {
                bEnded = true;
                sWhy = EndedText(nStatus) + " (" + point.pszName + " was never reached)";
                break;
            }
            if (std::chrono::steady_clock::now() > tEnd) {
                sWhy = std::string("the child was not held at ") + point.pszName + " within a minute";
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        if (!bEnded) {
            kill(nPid, SIGKILL);
            waitpid(nPid, &nStatus, 0);
        }
        // Released only after the child is dead, so its work cannot go on past the statement. The
        // server session waiting in the trigger needs the lock to finish and notice that its
        // client is gone.
        Value("SELECT pg_advisory_unlock_all()");
        if (sWhy.empty())
            sWhy = WaitForSessions(nPid);
    }
    // Covers the failed fork, where the lock is still held. The trigger is dropped last because
    // that needs an exclusive lock on the table, which a remaining session of the child could
    // block.
    Value("SELECT pg_advisory_unlock_all()");
    Exec("DROP TRIGGER IF EXISTS " + sTrigger + " ON " + sTable);
    return sWhy;
}

// A server session can outlive its killed client for a moment and still hold locks or an open
// transaction. Without a database there is nothing to wait for.
std::string CKillPoint::WaitForSessions(int nPid)
{
    if (m_pWatch == nullptr)
        return "";
    const std::string sLeft = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'qvkill-" +
                              std::to_string(nPid) + "'";
    const auto tEnd = std::chrono::steady_clock::now() + kPatience;
    while (Value(sLeft) != "0") {
        if (std::chrono::steady_clock::now() > tEnd)
            return "a session of the killed child stays";
        std::this_thread::sleep_for(kPoll);
    }
    return "";
}

std::string CKillPoint::Exec(const std::string& sSQL)
{
    if (m_pWatch->ExecuteSQL(sSQL.c_str(), 0) != 0)
        return sSQL + ": " + m_pWatch->GetErrorString();
    return "";
}

// Gives the first column of the first row, or "" when the query fails or finds no row; Next()
// returns 0 when there is a row.
std::string CKillPoint::Value(const std::string& sSQL)
{
    std::unique_ptr<ApiResultSet> rows(m_pWatch->ExecuteQuery(sSQL.c_str()));
    std::string sValue;
    if (rows && rows->Next() == 0)
        rows->getString(0, sValue);
    return sValue;
}
