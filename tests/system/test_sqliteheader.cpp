// The file header of the SQLite wrapper's files on real files: the accepted
// headers, a foreign one, new files, journals, and a writer killed inside a
// transaction.  The sqlite3 shell and the library's default layer read the
// files independently of the wrapper.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/keynumber.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

using namespace sqlitetest;
using sqliteheader::kIndexHeader;
using sqliteheader::kOwnHeader;
using sqliteheader::kStandardHeader;

class SQLiteHeader : public SQLiteTest {
protected:
    // A standard SQLite file, written by the library's default layer, with
    // table t of three rows.
    void MakeStandardFile(const std::string& sPath)
    {
        CRawConnection raw(sPath);
        ASSERT_TRUE(raw.IsOpen());
        ASSERT_EQ(raw.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO t VALUES(1, 'one'), (2, 'two'), (3, 'three');"),
                  SQLITE_OK);
    }
    // The names of table t in id order, joined by ','.
    static std::string Names(CSQLiteDB& db)
    {
        std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(db, "SELECT name FROM t ORDER BY id");
        std::string sOut;
        if (!q)
            return "<no query>";
        CApiError err;
        bool bRow = false;
        while (q->Next(bRow, err) && bRow) {
            std::string s;
            q->GetText(0, s);
            sOut += (sOut.empty() ? "" : ",") + s;
        }
        return sOut;
    }
};

// Every accepted header opens, is read, and stays on disk when SQLite
// rewrites page 1 (a new table changes the schema there).
TEST_F(SQLiteHeader, AcceptedHeadersOpenAreQueriedAndKeptOnWrite)
{
    for (const char* pHeader : {kStandardHeader, kOwnHeader, kIndexHeader}) {
        SCOPED_TRACE(HeaderText(pHeader));
        const std::string sPath = Path("accepted.db");
        unlink(sPath.c_str());
        MakeStandardFile(sPath);
        WriteHeader(sPath, pHeader);
        {
            CSQLiteDB db("catalogue");
            OpenOk(db, sPath);
            EXPECT_EQ(Names(db), "one,two,three");
            ExecOk(db, "CREATE TABLE u(x)");
            ExecOk(db, "INSERT INTO t VALUES(4, 'four')");
        }
        EXPECT_EQ(ReadHeader(sPath), HeaderText(pHeader));
        CSQLiteDB again("catalogue");
        OpenOk(again, sPath);
        EXPECT_EQ(Names(again), "one,two,three,four");
    }
}

// Opening succeeds; the first statement fails with "not a database" (26),
// and the file is left untouched.  Headers that differ from an accepted one
// by one byte are foreign too.
TEST_F(SQLiteHeader, ForeignHeaderFailsOnTheFirstStatementWithNotADatabase)
{
    const char* const kForeign[] = {
        "NOT A DATABASE!!",  // any text
        "OMBRIX SQLiteDB!",  // the system's header without its zero byte
        "OMBRIX ZEK INDEx",  // the index header, one letter changed
        "SQLite format 4",   // the standard header, one digit changed
    };
    for (const char* pHeader : kForeign) {
        SCOPED_TRACE(HeaderText(pHeader));
        const std::string sPath = Path("foreign.db");
        unlink(sPath.c_str());
        MakeStandardFile(sPath);
        WriteHeader(sPath, pHeader);
        const std::string sBefore = ReadFile(sPath);

        CSQLiteDB db("catalogue");
        OpenOk(db, sPath);
        CApiError err;
        EXPECT_EQ(db.CreateQuery("SELECT name FROM t", err), nullptr);
        EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_NOTADB"));
        EXPECT_EQ(err.m_nType, kSQLiteErrorType);
        EXPECT_NE(err.m_sText.find("catalogue: File opened that is not a database file (code = 26, Native error: '"),
                  std::string::npos)
            << err.m_sText;
        CApiError err2;
        EXPECT_EQ(db.CreateStatement("INSERT INTO t VALUES(9, 'nine')", err2), nullptr);
        EXPECT_EQ(err2.m_nNumber, KeyNumber("SQLITEDB_ERR_NOTADB"));
        EXPECT_TRUE(db.Close(err2)) << err2.m_sText;
        EXPECT_EQ(ReadFile(sPath), sBefore);
    }
}

// A file the wrapper creates carries the system's header on disk: the shell
// refuses it as it is, and reads the same rows once a copy has the standard
// header back.
TEST_F(SQLiteHeader, NewFileHasTheSystemsHeaderAndTheShellReadsItWithTheStandardOne)
{
    const std::string sPath = Path("new.db");
    {
        CSQLiteDB db("new");
        OpenOk(db, sPath);
        ExecOk(db, "CREATE TABLE libinfo(appl_id INTEGER, file_size INTEGER, name TEXT, sig BLOB)");
        CApiError err;
        std::unique_ptr<CSQLiteTransaction> t = db.CreateTransaction("INSERT INTO libinfo VALUES(?, ?, ?, ?)", err);
        ASSERT_NE(t, nullptr) << err.m_sText;
        for (int i = 1; i <= 3; ++i) {
            const std::string sName = "file " + std::to_string(i) + " \xC3\xA9";
            const unsigned char sig[4] = {0xDE, 0xAD, 0xBE, static_cast<unsigned char>(i)};
            ASSERT_TRUE(t->BindInt(1, i, err) && t->BindInt64(2, (int64_t{1} << 40) + i, err) &&
                        t->BindText(3, sName.c_str(), false, err) && t->BindBlob(4, sig, 4, false, err) &&
                        t->Execute(err))
                << err.m_sText;
        }
    }
    ASSERT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));

    const char* const kSql = "SELECT appl_id, file_size, name, hex(sig) FROM libinfo ORDER BY appl_id;";
    EXPECT_EQ(RunShell(sPath, kSql).substr(0, 8), "<failed:");

    const std::string sCopy = Path("copy.db");
    {
        std::ofstream out(sCopy, std::ios::binary);
        out << ReadFile(sPath);
    }
    WriteHeader(sCopy, kStandardHeader);
    EXPECT_EQ(RunShell(sCopy, kSql),
              "1|1099511627777|file 1 \xC3\xA9|DEADBE01\n"
              "2|1099511627778|file 2 \xC3\xA9|DEADBE02\n"
              "3|1099511627779|file 3 \xC3\xA9|DEADBE03\n");
    EXPECT_EQ(RunShell(sCopy, "PRAGMA integrity_check;"), "ok\n");
}

// Opening a missing file creates it empty: nothing is written until the
// first change, which brings the header.
TEST_F(SQLiteHeader, EmptyFileGetsTheSystemsHeaderWithItsFirstChange)
{
    const std::string sPath = Path("empty.db");
    CSQLiteDB db("empty");
    OpenOk(db, sPath);
    EXPECT_EQ(ReadFile(sPath), "");
    ExecOk(db, "CREATE TABLE t(x)");
    EXPECT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));
}

// The write-ahead log holds SQLite's own page images: page 1 there starts
// with the standard header, while the database file keeps the system's, also
// after the log has been copied back (checkpoint).
TEST_F(SQLiteHeader, WriteAheadLogKeepsTheStandardPageImages)
{
    const std::string sPath = Path("wal.db");
    CSQLiteDB db("wal");
    OpenOk(db, sPath);
    ExecOk(db, "CREATE TABLE t(x)");
    {
        std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(db, "PRAGMA journal_mode=WAL");
        ASSERT_NE(q, nullptr);
        NextRow(*q);
        std::string sMode;
        q->GetText(0, sMode);
        ASSERT_EQ(sMode, "wal");
    }
    RowOk(db, "PRAGMA wal_autocheckpoint=0");
    ExecOk(db, "CREATE TABLE u(y)");  // page 1 changes: its image goes to the log
    const std::string sLog = ReadFile(sPath + "-wal");
    EXPECT_NE(sLog.find(HeaderText(kStandardHeader)), std::string::npos);
    EXPECT_EQ(sLog.find("OMBRIX"), std::string::npos);
    EXPECT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));

    ExecOk(db, "INSERT INTO u VALUES(7)");
    RowOk(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));
    CApiError err;
    ASSERT_TRUE(db.Close(err)) << err.m_sText;

    CSQLiteDB again("wal");
    OpenOk(again, sPath);
    EXPECT_EQ(QueryInt(again, "SELECT y FROM u"), 7);
}

// Memory-mapped reads would show SQLite the header on disk: asking for them
// changes nothing.
TEST_F(SQLiteHeader, MemoryMappedReadsAreNotUsed)
{
    const std::string sPath = Path("mmap.db");
    {
        CSQLiteDB db("mmap");
        OpenOk(db, sPath);
        ExecOk(db, "CREATE TABLE t(x)");
        ExecOk(db, "INSERT INTO t VALUES(5)");
    }
    CSQLiteDB db("mmap");
    OpenOk(db, sPath);
    RowOk(db, "PRAGMA mmap_size=1048576");
    EXPECT_EQ(QueryInt(db, "SELECT x FROM t"), 5);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
}

// A writer killed with SIGKILL inside a transaction, after SQLite has
// written changed pages into the database file: the file keeps its header,
// and the next open plays the hot journal back (page 1 included, through the
// header layer) to exactly the earlier file.
TEST_F(SQLiteHeader, WriterKilledInsideATransactionLeavesTheEarlierContent)
{
    const std::string sPath = Path("killed.db");
    {
        CSQLiteDB db("killed");
        OpenOk(db, sPath);
        ExecOk(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
        ExecOk(db, "INSERT INTO t VALUES(1, randomblob(3000)), (2, randomblob(3000))");
    }
    const std::string sBefore = ReadFile(sPath);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The writer: a small page cache makes SQLite spill changed pages
        // into the file long before the commit.
        close(fds[0]);
        CSQLiteDB db("killed");
        CApiError err;
        bool bOk = db.Open(sPath.c_str(), err);
        std::unique_ptr<CSQLitePreparedStatement> p = bOk ? db.CreateStatement("PRAGMA cache_size=2", err) : nullptr;
        bOk = p != nullptr && p->Execute(err);
        p.reset();
        std::unique_ptr<CSQLiteTransaction> t =
            bOk ? db.CreateTransaction("INSERT INTO t(data) VALUES(randomblob(3000))", err) : nullptr;
        bOk = t != nullptr;
        for (int i = 0; bOk && i < 200; ++i)
            bOk = t->Execute(err);
        const char c = bOk ? 'y' : 'n';
        if (write(fds[1], &c, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    kill(pid, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus));
    ASSERT_EQ(c, 'y') << "the writer failed before it was killed";

    // The file holds uncommitted pages now, and a hot journal with the
    // earlier page images as SQLite saw them: page 1 (journalled when the
    // file grew) with the standard header.
    EXPECT_NE(ReadFile(sPath), sBefore);
    const std::string sJournal = ReadFile(sPath + "-journal");
    EXPECT_NE(sJournal.find(HeaderText(kStandardHeader)), std::string::npos);
    EXPECT_EQ(sJournal.find(HeaderText(kOwnHeader)), std::string::npos);
    EXPECT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));

    CSQLiteDB db("killed");
    OpenOk(db, sPath);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM t"), 2);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
    CApiError err;
    ASSERT_TRUE(db.Close(err)) << err.m_sText;
    EXPECT_EQ(ReadHeader(sPath), HeaderText(kOwnHeader));
    EXPECT_EQ(ReadFile(sPath), sBefore);
}

}  // namespace
