/*
 * Supplies the default behaviour of a database connection and a result set, which drivers inherit
 * or override. Shown-text calls fall through to the plain ones, and the bulk operations share one
 * statement prefix and an active flag that stays set from start to end. The typed column getters
 * all funnel into one text scan built on the driver's getString. Error lines go to the
 * connection's handler if it has one, otherwise to the platform logger.
 */
#include "ombrixapi/apidatabase.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/logger.h"

// ------------------------------------------------------------- DBErrorHandler

void DBErrorHandler::LogDriverLine(const char* pszLine)
{
    g_PlatformLogger.LogMessage(pszLine, -1, 2);
}

// ---------------------------------------------------------------- ApiDatabase

ApiDatabase::ApiDatabase(DBErrorHandler* pErrorHandler) : m_pErrorHandler(pErrorHandler) {}

ApiDatabase::~ApiDatabase() = default;

void ApiDatabase::Disconnect() {}

bool ApiDatabase::isDisconnected()
{
    return false;
}

// For the input a_b' the output is '%a\_b''%' and the result is 8, the characters before the
// closing pair. A null input counts as empty: the output is '%%' and the result is 2.
int ApiDatabase::NativeLikeString(char* pszOut, const char* pszIn)
{
    char* p = pszOut;
    *p++ = '\'';
    *p++ = '%';
    for (const char* q = pszIn != nullptr ? pszIn : ""; *q != 0; ++q) {
        switch (*q) {
        case '\'':
            *p++ = '\'';
            *p++ = '\'';
            break;
        case '%':
        case '_':
        case '\\':
            // A wildcard in the text itself must match only itself.
            *p++ = '\\';
            *p++ = *q;
            break;
        default:
            *p++ = *q;
            break;
        }
    }
    const int nWritten = static_cast<int>(p - pszOut);
    *p++ = '%';
    *p++ = '\'';
    *p = 0;
    return nWritten;
}

int ApiDatabase::ExecuteSQLShown(const char* pszSQL, const char* /*pszShown*/)
{
    return ExecuteSQL(pszSQL, 0);
}

ApiResultSet* ApiDatabase::ExecuteQueryShown(const char* pszSQL, const char* /*pszShown*/)
{
    return ExecuteQuery(pszSQL);
}

bool ApiDatabase::SupportsSeparateValues()
{
    return false;
}

// Null here looks the same as a failed query, so SupportsSeparateValues has to be asked first.
ApiResultSet* ApiDatabase::ExecuteQueryWithValues(const char* /*pszSQL*/, const std::vector<const char*>& /*values*/,
                                                  const char* /*pszShown*/)
{
    return nullptr;
}

int ApiDatabase::StartBulkInsert(const char* pszTable, const char* pszColumns)
{
    std::unique_lock<std::mutex> lock(m_BulkLock);
    // Ownership is the flag, not the mutex, which is released on return so that IsExclusivelyHeld
    // can answer during the insert. A second start without EndBulkInsert in between waits here,
    // even on the same thread.
    m_BulkCondition.wait(lock, [this] { return !m_bBulkActive; });
    m_bBulkActive = true;
    m_sBulkStatement = "INSERT INTO ";
    m_sBulkStatement += pszTable != nullptr ? pszTable : "";
    m_sBulkStatement += " ( ";
    m_sBulkStatement += pszColumns != nullptr ? pszColumns : "";
    m_sBulkStatement += " ) VALUES ( ";
    return 0;
}

char ApiDatabase::GetBulkSeparator()
{
    return ',';
}

int ApiDatabase::BulkInsert(const char* pszValues)
{
    std::string sStatement;
    {
        // Copies the prefix under the lock and runs the statement after releasing it, so a slow
        // insert blocks nobody who only tests the flag. Table T, columns a,b and values 1,2 give
        // "INSERT INTO T ( a,b ) VALUES ( 1,2)".
        std::lock_guard<std::mutex> lock(m_BulkLock);
        sStatement = m_sBulkStatement;
    }
    sStatement += pszValues != nullptr ? pszValues : "";
    sStatement += ")";
    return ExecuteSQL(sStatement.c_str(), 0);
}

int ApiDatabase::EndBulkInsert()
{
    {
        std::lock_guard<std::mutex> lock(m_BulkLock);
        m_bBulkActive = false;
    }
    // The flag is cleared under the lock first, so a waiter cannot miss the change. All waiters
    // wake, but each rechecks the flag and only one at a time gets through.
    m_BulkCondition.notify_all();
    return 0;
}

void ApiDatabase::LogError(const char* pszStatement, const char* pszErrorText)
{
    std::string sLine = pszStatement != nullptr ? pszStatement : "";
    sLine += " (";
    sLine += pszErrorText != nullptr ? pszErrorText : "";
    sLine += ")";
    if (m_pErrorHandler != nullptr)
        m_pErrorHandler->LogDriverLine(sLine.c_str());
    else
        g_PlatformLogger.LogMessage(sLine.c_str(), -1, 2);
}

// --------------------------------------------------------------- ApiResultSet

ApiResultSet::~ApiResultSet() = default;

namespace {

// Reads the column as text and scans it with the given format.
template <typename T>
int ScanColumn(ApiResultSet& rows, int nColumn, const char* pszFormat, T& value)
{
    value = 0;
    // Text past 255 characters is cut before the scan.
    char szText[256];
    szText[0] = 0;
    const int nResult = rows.getString(nColumn, szText, sizeof(szText));
    if (nResult != 0)
        return nResult;
    // A NULL column arrives as empty text and so reads as 0 with success; isNULL tells it apart
    // from a stored 0.
    if (szText[0] == 0)
        return 0;
    T scanned = 0;
    if constexpr (std::is_integral_v<T>) {
        // The database's own form of a whole number (an optional minus, then
        // digits) within the type's range reads as sscanf reads it, without
        // its cost; anything else goes to sscanf.
        const char* pEnd = szText + std::strlen(szText);
        const std::from_chars_result parsed = std::from_chars(szText, pEnd, scanned);
        // The whole text must be consumed: "42" ends here, while "42 " or "+42" goes on to sscanf.
        // So does "-1" for an unsigned type, where sscanf wraps it to the largest value.
        if (parsed.ec == std::errc() && parsed.ptr == pEnd) {
            value = scanned;
            return 0;
        }
        scanned = 0;
    }
    const int nScanned = sscanf(szText, pszFormat, &scanned);
    // Text of blanks only, such as "  ", ends before any conversion and gives 1; "abc" is a
    // mismatch, returning 0 with the value left at 0.
    if (nScanned == EOF)
        return 1;
    if (nScanned == 1)
        value = scanned;
    return 0;
}

} // namespace

int ApiResultSet::getLong(int nColumn, long& nValue)
{
    // The format must match the type of the output exactly, because sscanf writes through it
    // inside the template.
    return ScanColumn(*this, nColumn, "%ld", nValue);
}

int ApiResultSet::getUnsignedLong(int nColumn, unsigned long& nValue)
{
    return ScanColumn(*this, nColumn, "%lu", nValue);
}

int ApiResultSet::getUnsignedLongLong(int nColumn, unsigned long long& nValue)
{
    return ScanColumn(*this, nColumn, "%llu", nValue);
}

int ApiResultSet::getInt(int nColumn, int& nValue)
{
    return ScanColumn(*this, nColumn, "%d", nValue);
}

int ApiResultSet::getFloat(int nColumn, float& fValue)
{
    return ScanColumn(*this, nColumn, "%f", fValue);
}

int ApiResultSet::getDouble(int nColumn, double& dValue)
{
    return ScanColumn(*this, nColumn, "%lf", dValue);
}

// ------------------------------------------------------------- GetTimeString

char* GetTimeString(long nTime, char* pszBuffer, int nSize)
{
    if (pszBuffer == nullptr || nSize <= 0)
        return pszBuffer;
    char szText[64] = "NULL";
    if (nTime != 0) {
        const time_t t = static_cast<time_t>(nTime);
        if (ctime_r(&t, szText) == nullptr) {
            szText[0] = 0;
        } else {
            const size_t n = strlen(szText);
            if (n > 0 && szText[n - 1] == '\n')
                szText[n - 1] = 0;
        }
    }
    // Always terminates within nSize: with a size of 4, "NULL" becomes "NUL".
    snprintf(pszBuffer, static_cast<size_t>(nSize), "%s", szText);
    return pszBuffer;
}
