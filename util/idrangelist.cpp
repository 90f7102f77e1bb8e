#include "util/idrangelist.h"

#include <cstring>
#include <string>

namespace {

// Smallest run written as a BETWEEN clause.
constexpr uint64_t MIN_RANGE_SPAN = 3;  // last - first

// Writes portions into the caller's buffer, each only when it fits together
// with the closing parentheses still owed and the terminating NUL.
class CConditionWriter {
public:
    CConditionWriter(char* pBuffer, size_t nSize) : m_pBuffer(pBuffer), m_nSize(nSize) {}

    // Appends the portion when used + portion + closing + NUL fits the size.
    bool Put(const std::string& sPiece, size_t nClosing)
    {
        const size_t nPiece = sPiece.size();
        if (m_nUsed + nClosing + 1 > m_nSize || nPiece > m_nSize - nClosing - 1 - m_nUsed)
            return false;
        memcpy(m_pBuffer + m_nUsed, sPiece.c_str(), nPiece + 1);
        m_nUsed += nPiece;
        return true;
    }

private:
    char* m_pBuffer;
    size_t m_nSize;
    size_t m_nUsed = 0;
};

} // namespace

void CIdRangeList::Reset()
{
    *this = CIdRangeList();
}

void CIdRangeList::AddId(int64_t nId)
{
    m_bRunToClose = true;
    if (m_bNoRun) {
        m_nRunStart = m_nRunEnd = nId;
        m_bNoRun = false;
        return;
    }
    if (nId == m_nRunEnd)
        return;
    if (m_nRunEnd != INT64_MAX && nId == m_nRunEnd + 1) {
        m_nRunEnd = nId;
        return;
    }
    CloseRun();
    m_nRunStart = m_nRunEnd = nId;
    m_bNoRun = false;
    m_bRunToClose = true;
}

void CIdRangeList::CloseRun()
{
    m_bRunToClose = false;
    if (m_bNoRun)
        return;
    m_bNoRun = true;
    // The run only ever grows by one, so end >= start and the difference
    // fits an unsigned value.
    const uint64_t nSpan = static_cast<uint64_t>(m_nRunEnd) - static_cast<uint64_t>(m_nRunStart);
    if (nSpan >= MIN_RANGE_SPAN) {
        m_Ranges.emplace_back(m_nRunStart, m_nRunEnd);
        return;
    }
    for (uint64_t i = 0; i <= nSpan; ++i)
        m_SingleIds.push_back(m_nRunStart + static_cast<int64_t>(i));
}

void CIdRangeList::Finish()
{
    CloseRun();
}

bool CIdRangeList::IsExhausted() const
{
    return m_nRangeCursor >= m_Ranges.size() && m_nIdCursor >= m_SingleIds.size() && m_bNoRun;
}

bool CIdRangeList::BuildCondition(const char* pszColumn, char* pBuffer, size_t nSize)
{
    if (m_bRunToClose)
        CloseRun();
    if (nSize == 0)
        return false;
    pBuffer[0] = '\0';

    CConditionWriter writer(pBuffer, nSize);
    if (!writer.Put("(", 1))
        return false;

    // The budget is a rough measure that decides when a call stops; the
    // writer keeps the text inside the buffer.  A clause is written together
    // with the " OR " before it, so that no separator is left dangling.
    const int64_t nColumn = static_cast<int64_t>(strlen(pszColumn));
    int64_t nBudget = static_cast<int64_t>(nSize) - 2;
    bool bAnyClause = false;
    const auto separator = [&bAnyClause] { return bAnyClause ? " OR " : ""; };

    while (nBudget > nColumn + 37 && m_nRangeCursor < m_Ranges.size()) {
        const Range& range = m_Ranges[m_nRangeCursor];
        const std::string sClause = std::string(pszColumn) + " BETWEEN " +
                                    std::to_string(range.first) + " AND " +
                                    std::to_string(range.second);
        if (!writer.Put(separator() + sClause, 1))
            break;
        bAnyClause = true;
        nBudget -= static_cast<int64_t>(sClause.size()) + 4;
        ++m_nRangeCursor;
    }

    if (nBudget > nColumn + 16 && m_nIdCursor < m_SingleIds.size()) {
        // Room for the ")" of the list and the one of the condition.
        const std::string sClause =
            std::string(pszColumn) + " IN (" + std::to_string(m_SingleIds[m_nIdCursor]);
        if (writer.Put(separator() + sClause, 2)) {
            bAnyClause = true;
            nBudget -= static_cast<int64_t>(sClause.size());
            ++m_nIdCursor;
            while (nBudget >= 13 && m_nIdCursor < m_SingleIds.size()) {
                std::string sId(1, ',');
                sId += std::to_string(m_SingleIds[m_nIdCursor]);
                if (!writer.Put(sId, 2))
                    break;
                nBudget -= static_cast<int64_t>(sId.size());
                ++m_nIdCursor;
            }
            writer.Put(")", 1);
        }
    }

    writer.Put(")", 0);
    return bAnyClause;
}
