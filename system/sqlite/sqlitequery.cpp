/*
 * Steps through the rows of a compiled SELECT and converts the current row's columns to the
 * caller's types. Next moves the statement through the base class's Step, and the getters then
 * read straight from that statement, so they depend on the last Next. Only Next and GetBlob can
 * report an error.
 */
#include "system/sqlite/sqlitequery.h"

#include <sqlite3.h>

#include <cstring>

#include "ombrixapi/apierror.h"
#include "system/sqlite/sqliteerror.h"

namespace {

// The largest n <= nLimit at which the UTF-8 text p of nLength bytes can be
// cut without splitting a character (continuation bytes are 10xxxxxx).
size_t CharacterBoundary(const unsigned char* p, size_t nLength, size_t nLimit)
{
    if (nLength <= nLimit)
        return nLength;
    size_t n = nLimit;
    // Steps back while the first byte left out is a continuation byte. For 61 C3 A9 with nLimit 2,
    // p[2] is A9, so n drops to 1 and the cut falls before C3.
    while (n > 0 && (p[n] & 0xC0) == 0x80)
        --n;
    return n;
}

}  // namespace

bool CSQLitePreparedQuery::Execute(CApiError& /*err*/)
{
    // Runs nothing, unlike the base version: the first step is left to Next. Bindings survive the
    // reset.
    ResetIfUsed();
    return true;
}

bool CSQLitePreparedQuery::Next(bool& bHasRow, CApiError& err)
{
    const int rc = Step();
    if (rc == SQLITE_ROW) {
        bHasRow = true;
        return true;
    }
    if (rc == SQLITE_DONE) {
        bHasRow = false;
        return true;
    }
    // Includes a database still busy after Step's retries.
    Fail(err, rc);
    return false;
}

bool CSQLitePreparedQuery::GetInt(unsigned nColumn, int32_t& nValue)
{
    nValue = sqlite3_column_int(m_pStatement, static_cast<int>(nColumn));
    return true;
}

bool CSQLitePreparedQuery::GetInt(unsigned nColumn, int64_t& nValue)
{
    // Reads through the 32-bit call, so only the low 32 bits count: a stored 4294967295 arrives as
    // -1. GetInt64 keeps the full value.
    nValue = sqlite3_column_int(m_pStatement, static_cast<int>(nColumn));
    return true;
}

bool CSQLitePreparedQuery::GetInt64(unsigned nColumn, int64_t& nValue)
{
    nValue = sqlite3_column_int64(m_pStatement, static_cast<int>(nColumn));
    return true;
}

bool CSQLitePreparedQuery::GetText(unsigned nColumn, char* pszBuffer, unsigned nSize)
{
    if (nSize == 0)
        return true;
    const unsigned char* p = sqlite3_column_text(m_pStatement, static_cast<int>(nColumn));
    // Asked after the text call, so the size is that of the UTF-8 form. A null p gives length 0,
    // and CharacterBoundary then returns without touching p.
    const size_t nLength = p != nullptr ? static_cast<size_t>(sqlite3_column_bytes(m_pStatement, static_cast<int>(nColumn))) : 0;
    const size_t nCopy = CharacterBoundary(p, nLength, nSize - 1);
    if (nCopy > 0)
        std::memcpy(pszBuffer, p, nCopy);
    std::memset(pszBuffer + nCopy, 0, nSize - nCopy);
    return true;
}

bool CSQLitePreparedQuery::GetText(unsigned nColumn, std::string& sValue)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_pStatement, static_cast<int>(nColumn)));
    if (p == nullptr) {
        sValue.clear();
        return true;
    }
    sValue.assign(p, static_cast<size_t>(sqlite3_column_bytes(m_pStatement, static_cast<int>(nColumn))));
    return true;
}

int CSQLitePreparedQuery::GetBlobSize(unsigned nColumn)
{
    return sqlite3_column_bytes(m_pStatement, static_cast<int>(nColumn));
}

bool CSQLitePreparedQuery::GetBlob(unsigned nColumn, void* pBuffer, unsigned nSize, unsigned& nLength, CApiError& err)
{
    // The value first, then its size (the library's order: asking for the
    // size first may leave a converted value behind).
    const void* p = sqlite3_column_blob(m_pStatement, static_cast<int>(nColumn));
    // Set before the size check, so after a failure the caller knows the room needed: a 10-byte
    // value with nSize 4 fails with nLength 10.
    nLength = static_cast<unsigned>(sqlite3_column_bytes(m_pStatement, static_cast<int>(nColumn)));
    if (nLength > nSize) {
        SetSQLiteKeyError(err, m_Db.GetName(), "SQLITEDB_ERR_NOT_ENOUGH_SPACE_FOR_BLOB");
        return false;
    }
    // The library returns a null pointer for an empty blob, which must not reach memcpy.
    if (nLength > 0)
        std::memcpy(pBuffer, p, nLength);
    return true;
}

bool CSQLitePreparedQuery::IsNull(unsigned nColumn, bool& bIsNull)
{
    // Ask before a getter converts the column; the library leaves the type undefined after a
    // conversion.
    bIsNull = sqlite3_column_type(m_pStatement, static_cast<int>(nColumn)) == SQLITE_NULL;
    return true;
}
