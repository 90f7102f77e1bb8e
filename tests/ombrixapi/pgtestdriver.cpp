/*
 * Runs SQL on a PostgreSQL server through libpq and hands rows back as text. Connect opens and
 * sets up the session; after that ExecuteQuery and ExecuteSQL both go through Run, which holds the
 * statement lock, sends the text and returns a PGresult, or logs the failure and returns null.
 * ExecuteSQL clears that PGresult at once, while ExecuteQuery gives it to a CPgTestResultSet,
 * which frees it when deleted. The escape methods write literals for the session setting made in
 * Connect, so the connection has to be open before values are escaped.
 */
#include "pgtestdriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Replaces libpq's default notice processor, which prints server notices to stderr.
void IgnoreNotice(void*, const char*) {}

bool IsEmpty(const char* psz)
{
    return psz == nullptr || *psz == 0;
}

} // namespace

CPgTestDatabase::CPgTestDatabase() = default;

CPgTestDatabase::~CPgTestDatabase()
{
    if (m_pConnection != nullptr)
        PQfinish(m_pConnection);
}

// Looks at the environment without connecting: with PGHOST set but no server behind it, the
// fixture fails in Connect instead of skipping.
const char* CPgTestDatabase::SkipReason()
{
    if (IsEmpty(getenv("PGHOST")))
        return "PGHOST is not set: no PostgreSQL server to test against "
               "(scripts/test.sh starts a throw-away server and exports PGHOST)";
    return nullptr;
}

int CPgTestDatabase::GetLastError()
{
    return m_nLastError;
}

// The pointer leads into m_sLastError, so it is good until the next failure rewrites that string.
const char* CPgTestDatabase::GetErrorString()
{
    return m_sLastError.c_str();
}

int CPgTestDatabase::Connect(const char* pszHost, const char*, const char* pszUser,
                             const char* pszPassword, const char* pszDatabase, long nPort,
                             const char*)
{
    // A second Connect on the same object would otherwise lose the old PGconn without closing it.
    Disconnect();
    std::vector<const char*> keys;
    std::vector<const char*> values;
    // Has to live until PQconnectdbParams returns, because the values array keeps a pointer into
    // it.
    const std::string sPort = std::to_string(nPort);
    auto add = [&](const char* pszKey, const char* pszValue) {
        if (!IsEmpty(pszValue)) {
            keys.push_back(pszKey);
            values.push_back(pszValue);
        }
    };
    add("host", pszHost);
    add("user", pszUser);
    add("password", pszPassword);
    add("dbname", pszDatabase);
    if (nPort > 0)
        add("port", sPort.c_str());
    // libpq reads the two arrays up to a null keyword. With no texts and port 0 these terminators
    // are the sole entries, and the environment decides everything.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    m_pConnection = PQconnectdbParams(keys.data(), values.data(), 0);
    // A failed connect still yields a PGconn that has to be finished; null means libpq could not
    // allocate one.
    if (m_pConnection == nullptr || PQstatus(m_pConnection) == CONNECTION_BAD) {
        m_nLastError = 1;
        // The message belongs to the PGconn, so it is copied before Disconnect frees it.
        m_sLastError = m_pConnection != nullptr ? PQerrorMessage(m_pConnection) : "no memory";
        Disconnect();
        return -1;
    }
    PQsetClientEncoding(m_pConnection, "UTF8");
    PQsetNoticeProcessor(m_pConnection, IgnoreNotice, this);
    // The escaping below (E'...' literals, backslashes doubled by libpq)
    // relies on this session setting, as the production driver does.
    ExecuteSQL("SET standard_conforming_strings = off", 0);
    return 0;
}

void CPgTestDatabase::Disconnect()
{
    if (m_pConnection != nullptr)
        PQfinish(m_pConnection);
    // The null pointer keeps the destructor or a second Disconnect from finishing the connection
    // twice, and makes Run refuse further statements.
    m_pConnection = nullptr;
}

bool CPgTestDatabase::GetVersion(char* pszBuffer, unsigned nSize)
{
    ApiResultSet* pRows = ExecuteQuery("SELECT version()");
    bool bDone = false;
    if (pRows != nullptr && pRows->Next() == 0) {
        pRows->getString(0, pszBuffer, static_cast<int>(nSize));
        bDone = true;
    }
    delete pRows;
    return bDone;
}

void CPgTestDatabase::ConstructLimitStatement(std::string& sSQL, unsigned nCount)
{
    char sz[32];
    // The longest text, " LIMIT 4294967295", takes 18 bytes with its terminator. The leading space
    // lets it follow any statement text directly.
    snprintf(sz, sizeof(sz), " LIMIT %u", nCount);
    sSQL += sz;
}

// Asks libpq for its recorded state and sends nothing, so a server that went away shows up only
// after a statement has failed.
bool CPgTestDatabase::isValid()
{
    return m_pConnection != nullptr && PQstatus(m_pConnection) != CONNECTION_BAD;
}

bool CPgTestDatabase::SupportsStatementPreparation()
{
    return false;
}

ApiDriverStatement* CPgTestDatabase::PrepareStatement(const char*)
{
    return nullptr;
}

// Quoted, it's becomes E'it''s' and a\b becomes E'a\\b'. Each byte may double, so pszOut needs 2 *
// nLength + 4 bytes; raw output needs 2 * nLength + 1, and at least 5 for the word NULL.
void CPgTestDatabase::EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw)
{
    char* p = pszOut;
    if (!bRaw) {
        *p++ = 'E';
        *p++ = '\'';
    }
    if (nLength > 0 && m_pConnection != nullptr) {
        int nError = 0;
        p += PQescapeStringConn(m_pConnection, p, pszIn, static_cast<size_t>(nLength), &nError);
    }
    if (!bRaw)
        *p++ = '\'';
    if (bRaw && p == pszOut) {
        strcpy(pszOut, "NULL");
        return;
    }
    *p = 0;
}

void CPgTestDatabase::EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool bRaw)
{
    if (bRaw) {
        if (nLength <= 0) {
            strcpy(pszOut, "NULL");
            return;
        }
        char* p = pszOut;
        for (int i = 0; i < nLength; ++i) {
            // Signed, so bytes from 0x80 up are negative, fail the range test below and are
            // written in octal.
            const signed char c = static_cast<signed char>(pszIn[i]);
            if (c >= 0x20 && c <= 0x7E && c != '\'' && c != '\\') {
                *p++ = c;
            } else {
                // Writes two backslashes and three digits, five characters a byte: 0xFF gives
                // \\377. The string literal uses up one backslash and bytea input reads the other.
                p += sprintf(p, "\\\\%03o", static_cast<unsigned char>(c));
            }
        }
        *p = 0;
        return;
    }
    char* p = pszOut;
    *p++ = 'E';
    *p++ = '\'';
    if (nLength > 0 && m_pConnection != nullptr) {
        size_t nEscaped = 0;
        unsigned char* pEscaped =
            PQescapeByteaConn(m_pConnection, reinterpret_cast<const unsigned char*>(pszIn),
                              static_cast<size_t>(nLength), &nEscaped);
        if (pEscaped != nullptr) {
            // nEscaped counts the terminating zero, which must not land inside the literal.
            const size_t n = nEscaped > 0 ? nEscaped - 1 : 0;
            memcpy(p, pEscaped, n);
            p += n;
            PQfreemem(pEscaped);
        }
    }
    *p++ = '\'';
    *p = 0;
}

void CPgTestDatabase::Long2Time(char* pszOut, long nSeconds)
{
    sprintf(pszOut, "%lu", static_cast<unsigned long>(nSeconds));
}

void CPgTestDatabase::Time2Long(char* pszOut, const char* pszIn)
{
    strcpy(pszOut, pszIn);
}

// The caller owns the returned PGresult and has to PQclear it. The lock is not recursive and is
// still held during LogError and Disconnect, so nothing they reach may run a statement on this
// object.
PGresult* CPgTestDatabase::Run(const char* pszSQL)
{
    std::lock_guard<std::mutex> lock(m_StatementLock);
    if (m_pConnection == nullptr) {
        LogError("Database connection failed", pszSQL);
        return nullptr;
    }
    // Noted before sending, so a statement that fails is recorded too, with its start time.
    m_sLastStatement = pszSQL;
    m_tLastStatementTime = time(nullptr);
    ++m_nStatementsExecuting;
    PGresult* pResult = PQexec(m_pConnection, pszSQL);
    --m_nStatementsExecuting;
    if (pResult == nullptr) {
        if (PQstatus(m_pConnection) == CONNECTION_BAD)
            Disconnect();
        LogError("Failed to execute query", pszSQL);
        return nullptr;
    }
    const ExecStatusType status = PQresultStatus(pResult);
    // Empty query, command done, rows, copy out, copy in.
    if (status < PGRES_BAD_RESPONSE)
        return pResult;
    // Copied because the text belongs to pResult, which is cleared next.
    const std::string sMessage = PQresultErrorMessage(pResult);
    PQclear(pResult);
    if (PQstatus(m_pConnection) == CONNECTION_BAD)
        Disconnect();
    LogError(sMessage.c_str(), pszSQL);
    m_nLastError = static_cast<int>(status);
    m_sLastError = sMessage + " (" + pszSQL + " )";
    return nullptr;
}

// A statement without rows, such as an UPDATE, also gives a result set; its first Next answers -1.
// The caller deletes the object.
ApiResultSet* CPgTestDatabase::ExecuteQuery(const char* pszSQL)
{
    PGresult* pResult = Run(pszSQL);
    return pResult != nullptr ? new CPgTestResultSet(this, pResult) : nullptr;
}

int CPgTestDatabase::ExecuteSQL(const char* pszSQL, long)
{
    PGresult* pResult = Run(pszSQL);
    if (pResult == nullptr)
        return -1;
    PQclear(pResult);
    return 0;
}

CPgTestResultSet::CPgTestResultSet(CPgTestDatabase* pDatabase, PGresult* pResult)
    : m_pDatabase(pDatabase), m_pResult(pResult), m_nRowCount(PQntuples(pResult))
{
}

CPgTestResultSet::~CPgTestResultSet()
{
    PQclear(m_pResult);
}

ApiDatabase* CPgTestResultSet::GetDatabase()
{
    return m_pDatabase;
}

// The first call steps onto row 0 without advancing. Two rows therefore answer 0, 0, -1, and the
// getters may be used only after a 0.
int CPgTestResultSet::Next()
{
    if (m_bBeforeFirst)
        m_bBeforeFirst = false;
    else
        ++m_nRow;
    return m_nRow < m_nRowCount ? 0 : -1;
}

int CPgTestResultSet::getString(int nColumn, char* pszBuffer, int nSize)
{
    if (nSize <= 0)
        return 0;
    if (PQgetisnull(m_pResult, m_nRow, nColumn)) {
        pszBuffer[0] = 0;
        return 0;
    }
    const char* pszValue = PQgetvalue(m_pResult, m_nRow, nColumn);
    strncpy(pszBuffer, pszValue != nullptr ? pszValue : "", static_cast<size_t>(nSize));
    // strncpy leaves no terminator when the value fills the buffer: "abcdef" with nSize 4 ends as
    // "abc".
    pszBuffer[nSize - 1] = 0;
    return 0;
}

int CPgTestResultSet::getString(int nColumn, std::string& sOut)
{
    const char* pszValue = PQgetisnull(m_pResult, m_nRow, nColumn)
                               ? nullptr
                               : PQgetvalue(m_pResult, m_nRow, nColumn);
    if (pszValue == nullptr)
        sOut.clear();
    else
        sOut = pszValue;
    return 0;
}

int CPgTestResultSet::getText(int nColumn, std::string& sOut)
{
    return getString(nColumn, sOut);
}

int CPgTestResultSet::getBinary(int nColumn, char* pBuffer, int nSize)
{
    // No length is returned, so bytes after a short value read as zero: 01 02 in a buffer of four
    // gives 01 02 00 00. nSize must not be negative, as the cast would make it huge.
    memset(pBuffer, 0, static_cast<size_t>(nSize));
    if (PQgetisnull(m_pResult, m_nRow, nColumn))
        return 0;
    const char* pszValue = PQgetvalue(m_pResult, m_nRow, nColumn);
    if (pszValue == nullptr || *pszValue == 0)
        return 0;
    size_t n = 0;
    unsigned char* pBytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(pszValue), &n);
    if (pBytes != nullptr) {
        memcpy(pBuffer, pBytes, n < static_cast<size_t>(nSize) ? n : static_cast<size_t>(nSize));
        PQfreemem(pBytes);
    }
    return 0;
}

bool CPgTestResultSet::isNULL(int nColumn)
{
    return PQgetisnull(m_pResult, m_nRow, nColumn) != 0;
}

int CPgTestResultSet::getFieldsCount()
{
    return PQnfields(m_pResult);
}

int CPgTestResultSet::getFieldName(int nColumn, std::string& sOut)
{
    const char* pszName = PQfname(m_pResult, nColumn);
    sOut = pszName != nullptr ? pszName : "";
    return 0;
}
