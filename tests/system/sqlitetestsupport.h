// Support of the SQLite wrapper's tests: a temporary directory per test, the
// file header on disk, plain SQLite connections (the library's default
// layer, or this system's header layer) as independent readers and lock
// holders, and the sqlite3 shell.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/sqlite/sqlitedb.h"
#include "system/sqlite/sqliteheader.h"
#include "system/sqlite/sqlitequery.h"
#include "system/sqlite/sqlitestatement.h"
#include "system/sqlite/sqlitetransaction.h"

extern char** environ;

namespace sqlitetest {

// Path of the sqlite3 shell (Debian package "sqlite3").
constexpr const char* kShell = "/usr/bin/sqlite3";

// The catalogue number of a message key, as the wrapper's errors carry it.

// The first 16 bytes of a file (fewer when it is shorter).
inline std::string ReadHeader(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::string s(sqliteheader::kHeaderSize, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// Overwrites the first 16 bytes of an existing file.
inline void WriteHeader(const std::string& sPath, const char* pHeader)
{
    std::fstream f(sPath, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.is_open()) << sPath;
    f.write(pHeader, static_cast<std::streamsize>(sqliteheader::kHeaderSize));
    ASSERT_TRUE(f.good());
}

inline std::string HeaderText(const char* pHeader)
{
    return std::string(pHeader, sqliteheader::kHeaderSize);
}

// A plain connection of the SQLite library, closed at the end of its scope.
// pszVfs null: the library's default layer (standard files only).
class CRawConnection {
public:
    explicit CRawConnection(const std::string& sPath, const char* pszVfs = nullptr)
    {
        m_nOpen = sqlite3_open_v2(sPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, pszVfs);
    }
    ~CRawConnection() { sqlite3_close_v2(m_pDb); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool IsOpen() const { return m_nOpen == SQLITE_OK; }
    sqlite3* Get() const { return m_pDb; }
    // Runs SQL text; the result code of sqlite3_exec.
    int Exec(const std::string& sSql) { return sqlite3_exec(m_pDb, sSql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of the first row as an integer (-1 without a row).
    int64_t QueryInt(const std::string& sSql)
    {
        sqlite3_stmt* p = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(m_pDb, sSql.c_str(), -1, &p, nullptr) == SQLITE_OK && sqlite3_step(p) == SQLITE_ROW)
            n = sqlite3_column_int64(p, 0);
        sqlite3_finalize(p);
        return n;
    }

private:
    sqlite3* m_pDb = nullptr;
    int m_nOpen = SQLITE_ERROR;
};

// Runs the sqlite3 shell in batch mode on a file with one SQL text; its
// standard output, or "<failed: status>" when it does not exit with 0.
inline std::string RunShell(const std::string& sPath, const std::string& sSql)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    std::vector<std::string> args = {kShell, "-batch", "-bail", sPath, sSql};
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, kShell, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string sOut;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            sOut.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (nSpawn != 0)
        return "<no shell>";
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return "<failed: " + std::to_string(nStatus) + ">";
    return sOut;
}

// A test with its own directory and helpers that assert success.
class SQLiteTest : public ::testing::Test, protected CTestDir {
protected:
    SQLiteTest() : CTestDir("qvsqlite_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    static void OpenOk(CSQLiteDB& db, const std::string& sPath)
    {
        CApiError err;
        ASSERT_TRUE(db.Open(sPath.c_str(), err)) << err.m_sText;
    }
    // Runs one statement without parameters.
    static void ExecOk(CSQLiteDB& db, const char* pszSql)
    {
        CApiError err;
        std::unique_ptr<CSQLitePreparedStatement> p = db.CreateStatement(pszSql, err);
        ASSERT_NE(p, nullptr) << err.m_sText;
        ASSERT_TRUE(p->Execute(err)) << err.m_sText;
    }
    // Runs a statement that answers with one row (a PRAGMA that sets and
    // reports a value).
    static void RowOk(CSQLiteDB& db, const char* pszSql)
    {
        std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(db, pszSql);
        if (q)
            NextRow(*q);
    }
    static std::unique_ptr<CSQLitePreparedQuery> QueryOk(CSQLiteDB& db, const char* pszSql)
    {
        CApiError err;
        std::unique_ptr<CSQLitePreparedQuery> p = db.CreateQuery(pszSql, err);
        EXPECT_NE(p, nullptr) << err.m_sText;
        return p;
    }
    // Steps to the next row, asserting that there is one.
    static void NextRow(CSQLitePreparedQuery& q)
    {
        CApiError err;
        bool bRow = false;
        ASSERT_TRUE(q.Next(bRow, err)) << err.m_sText;
        ASSERT_TRUE(bRow);
    }
    // The first column of the first row as a 64-bit integer.
    static int64_t QueryInt(CSQLiteDB& db, const char* pszSql)
    {
        std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(db, pszSql);
        int64_t n = -1;
        if (q) {
            CApiError err;
            bool bRow = false;
            if (q->Next(bRow, err) && bRow)
                q->GetInt64(0, n);
        }
        return n;
    }
};

}  // namespace sqlitetest
