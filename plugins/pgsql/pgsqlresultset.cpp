/*
 * Walks the rows of a finished libpq result and converts single values for the caller. Next moves
 * the row index, and the value getters go through Value, which turns SQL NULL, a row past the end
 * and a bad column into one null pointer. The getters return 0 even then, so a caller that must
 * tell NULL from empty text or zero bytes has to ask isNULL.
 */
#include "plugins/pgsql/pgsqlresultset.h"

#include <cstring>
#include <vector>

#include "plugins/pgsql/pgsqldatabase.h"

CPgSQLResultSet::CPgSQLResultSet(CPgSQLDatabase* pDatabase, PGresult* pResult)
    : m_pDatabase(pDatabase), m_pResult(pResult), m_nRowCount(PQntuples(pResult))
{
}

CPgSQLResultSet::~CPgSQLResultSet()
{
    PQclear(m_pResult);
}

ApiDatabase* CPgSQLResultSet::GetDatabase()
{
    return m_pDatabase;
}

// With two rows the calls return 0, 0, -1, and -1 from then on, because m_nRow stops at
// m_nRowCount.
int CPgSQLResultSet::Next()
{
    if (m_bBeforeFirst)
        m_bBeforeFirst = false;
    else if (m_nRow < m_nRowCount)
        ++m_nRow;
    return m_nRow < m_nRowCount ? 0 : -1;
}

// The pointer refers to memory inside m_pResult and is valid until the destructor clears it. The
// range tests come first so that libpq is not asked for cells that do not exist.
const char* CPgSQLResultSet::Value(int nColumn) const
{
    const int nRow = static_cast<int>(m_nRow);
    if (m_nRow >= m_nRowCount || nColumn < 0 || nColumn >= PQnfields(m_pResult) ||
        PQgetisnull(m_pResult, nRow, nColumn))
        return nullptr;
    return PQgetvalue(m_pResult, nRow, nColumn);
}

int CPgSQLResultSet::getString(int nColumn, char* pszBuffer, int nSize)
{
    if (pszBuffer == nullptr || nSize < 1)
        return 0;
    const char* pszValue = Value(nColumn);
    if (pszValue == nullptr) {
        // NULL: an empty text; the rest of the buffer is left as it was.
        pszBuffer[0] = 0;
        return 0;
    }
    strncpy(pszBuffer, pszValue, static_cast<size_t>(nSize));
    // strncpy adds no NUL when the value fills the buffer: with nSize 4, "abcdef" is first copied
    // as "abcd" and ends as "abc".
    pszBuffer[nSize - 1] = 0;
    return 0;
}

int CPgSQLResultSet::getString(int nColumn, std::string& sOut)
{
    const char* pszValue = Value(nColumn);
    if (pszValue == nullptr)
        sOut.clear();
    else
        sOut = pszValue;
    return 0;
}

int CPgSQLResultSet::getText(int nColumn, std::string& sOut)
{
    return getString(nColumn, sOut);
}

int CPgSQLResultSet::getBinary(int nColumn, char* pBuffer, int nSize)
{
    if (pBuffer == nullptr || nSize <= 0)
        return 0;
    const size_t nWanted = static_cast<size_t>(nSize);
    memset(pBuffer, 0, nWanted);
    const char* pszValue = Value(nColumn);
    if (pszValue == nullptr || *pszValue == 0)
        return 0;
    size_t nFirst = 0;
    unsigned char* pFirst = PQunescapeBytea(reinterpret_cast<const unsigned char*>(pszValue), &nFirst);
    if (pFirst == nullptr)
        return 0;
    if (nFirst <= nWanted) {
        memcpy(pBuffer, pFirst, nFirst);
    } else {
        // Perhaps escaped twice when it was stored: decode the text again.
        std::vector<unsigned char> text(pFirst, pFirst + nFirst);
        // PQunescapeBytea reads up to a NUL, which the decoded bytes do not carry.
        text.push_back(0);
        size_t nSecond = 0;
        // For example, \x5c303031 decodes to the four characters \001. With nSize 1 they are
        // decoded again to the single byte 1, which fits exactly and is used; with nSize 3 the
        // second length differs, so the first three characters are copied.
        unsigned char* pSecond = PQunescapeBytea(text.data(), &nSecond);
        if (pSecond != nullptr && nSecond == nWanted)
            memcpy(pBuffer, pSecond, nWanted);
        else
            memcpy(pBuffer, pFirst, nWanted);
        if (pSecond != nullptr)
            PQfreemem(pSecond);
    }
    PQfreemem(pFirst);
    return 0;
}

bool CPgSQLResultSet::isNULL(int nColumn)
{
    return Value(nColumn) == nullptr;
}

int CPgSQLResultSet::getFieldsCount()
{
    return PQnfields(m_pResult);
}

int CPgSQLResultSet::getFieldName(int nColumn, std::string& sOut)
{
    const char* pszName = PQfname(m_pResult, nColumn);
    sOut = pszName != nullptr ? pszName : "";
    return 0;
}
