// The messages of the SQLite wrapper: every result code's key, its number
// and its arguments.
#include <string>

#include "common/keynumber.h"
#include "common/testlocale.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

// Runs one table of result codes through both SQLiteResultKey and SetSQLiteError, so the key
// chosen for a code and the number, type and text stored in the error are checked against the same
// expectation.
TEST(SQLiteError, EveryResultCodeMapsToItsKey)
{
    // The position in the array is the result code, so the order matters: index 19 is CONSTRAINT
    // and index 26 is NOTADB. An inserted or moved entry shifts each code after it.
    const char* const kByCode[] = {
        "SQLITEDB_ERR_OK",       "SQLITEDB_ERR_ERROR",      "SQLITEDB_ERR_INTERNAL", "SQLITEDB_ERR_PERM",
        "SQLITEDB_ERR_ABORT",    "SQLITEDB_ERR_BUSY",       "SQLITEDB_ERR_LOCKED",   "SQLITEDB_ERR_NOMEM",
        "SQLITEDB_ERR_READONLY", "SQLITEDB_ERR_INTERRUPT",  "SQLITEDB_ERR_IOERR",    "SQLITEDB_ERR_CORRUPT",
        "SQLITEDB_ERR_NOTFOUND", "SQLITEDB_ERR_FULL",       "SQLITEDB_ERR_CANTOPEN", "SQLITEDB_ERR_PROTOCOL",
        "SQLITEDB_ERR_EMPTY",    "SQLITEDB_ERR_SCHEMA",     "SQLITEDB_ERR_TOOBIG",   "SQLITEDB_ERR_CONSTRAINT",
        "SQLITEDB_ERR_MISMATCH", "SQLITEDB_ERR_MISUSE",     "SQLITEDB_ERR_NOLFS",    "SQLITEDB_ERR_AUTH",
        "SQLITEDB_ERR_FORMAT",   "SQLITEDB_ERR_RANGE",      "SQLITEDB_ERR_NOTADB",
    };
    std::vector<std::pair<int, std::string>> cases;
    for (int i = 0; i < 27; ++i)
        cases.emplace_back(i, kByCode[i]);
    // ROW and DONE lie far outside the contiguous range 0 to 26, so they are added by hand.
    cases.emplace_back(100, "SQLITEDB_ERR_ROW");
    cases.emplace_back(101, "SQLITEDB_ERR_DONE");
    // Codes the table does not have, extended codes among them.
    for (int nCode : {27, 28, 99, 102, -1, 266, 1034})
        cases.emplace_back(nCode, "SQLITEDB_ERR_UNKNOWN_ERROR");

    // The whole code is looked up: 266 and 1034 both have 10 in their low byte, yet they expect
    // the unknown key and not IOERR.
    for (const auto& [nCode, sKey] : cases) {
        SCOPED_TRACE(nCode);
        EXPECT_EQ(SQLiteResultKey(nCode), sKey);
        CApiError err;
        SetSQLiteError(err, "db", nCode, "native text");
        // Without this check, the equality below would also hold if both numbers were 0.
        EXPECT_GT(err.m_nNumber, 0);
        EXPECT_EQ(err.m_nNumber, KeyNumber(sKey.c_str()));
        EXPECT_EQ(err.m_nType, 769);
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(err.m_sText.rfind("db: ", 0), 0u) << err.m_sText;
        EXPECT_NE(err.m_sText.find("(code = " + std::to_string(nCode) + ", Native error: 'native text')"),
                  std::string::npos)
            << err.m_sText;
    }
}

// The texts as the catalogue writes them: one quote character around the
// native text, codes without digit grouping, the library's own texts.
TEST(SQLiteError, MessagesReadAsTheCatalogueWritesThem)
{
    CApiError err;
    SetSQLiteError(err, "seed", 26, "file is not a database");
    EXPECT_EQ(err.m_sText, "seed: File opened that is not a database file (code = 26, Native error: 'file is not a database')");
    // A null native text leaves the quotes empty.
    SetSQLiteError(err, "seed", 2, nullptr);
    EXPECT_EQ(err.m_sText, "seed: An internal logic error in SQLite (code = 2, Native error: '').");
    SetSQLiteError(err, "seed", 1034, "x");
    EXPECT_EQ(err.m_sText, "seed: Unknown error code (code = 1034, Native error: 'x')");
    // An error set by key carries neither code nor native text.
    SetSQLiteKeyError(err, "seed", "SQLITEDB_ERR_DB_IS_NOT_OPEN");
    EXPECT_EQ(err.m_sText, "seed: Database is not open");

    CTestLocale german(CTestLocale::German);
    SetSQLiteError(err, "seed", 26, "file is not a database");
    EXPECT_EQ(err.m_sText,
              "seed: Die geöffnete Datei ist keine Datenbankdatei (Code = 26, native Fehlermeldung: 'file is not a "
              "database')");
    // The number follows the key, not the language of the text.
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_NOTADB"));
}

}  // namespace
