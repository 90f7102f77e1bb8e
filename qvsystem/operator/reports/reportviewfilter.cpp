/*
 * Parses a filter by recursive descent and writes the SQL while reading, in one pass. Condition,
 * And and Not handle OR, AND, NOT and parentheses, Predicate and Operand the comparisons; a false
 * from one of these five ends the parse. Emit appends the accepted tokens and NewValue moves
 * numbers and texts into the value list, so the caller must bind all values under their names.
 * ParseFilter drops the half-built result on refusal.
 */
#include "qvsystem/operator/reports/reportviewfilter.h"

#include <cstdio>
#include <cstring>

namespace reportviewfilter {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A word goes on as long as these follow, so OR is not found in ORDER. Bytes from 0x80 up belong
// to non-ASCII characters and count as letters.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Holds references to the text, the columns and the result, which must outlive it; made for one
// Parse, as the position is never reset.
class CParser {
public:
    CParser(const std::string& sFilter, const std::vector<CFilterColumn>& columns, CFilterCondition& out)
        : m_sText(sFilter), m_Columns(columns), m_Out(out)
    {
    }

    bool Parse()
    {
        if (m_sText.find('\0') != std::string::npos) {
            m_nPos = m_sText.find('\0');
            return false;
        }
        SkipBlanks();
        if (AtEnd() || !Condition(0))
            return false;
        // Text left over after a complete condition refuses the filter: in a = 5 ) the position
        // stays on the parenthesis.
        SkipBlanks();
        return AtEnd();
    }

    size_t Position() const { return m_nPos; }

private:
    bool AtEnd() const { return m_nPos >= m_sText.size(); }

    void SkipBlanks()
    {
        while (!AtEnd() && IsBlank(m_sText[m_nPos]))
            ++m_nPos;
    }

    // The keyword at the position (any case, a whole word): consumed.
    bool Keyword(const char* pszWord)
    {
        SkipBlanks();
        const size_t n = strlen(pszWord);
        if (m_sText.size() - m_nPos < n)
            return false;
        for (size_t k = 0; k < n; ++k) {
            char c = m_sText[m_nPos + k];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != pszWord[k])
                return false;
        }
        if (m_nPos + n < m_sText.size() && IsWordChar(m_sText[m_nPos + n]))
            return false;
        m_nPos += n;
        return true;
    }

    bool Symbol(char c)
    {
        SkipBlanks();
        if (AtEnd() || m_sText[m_nPos] != c)
            return false;
        ++m_nPos;
        return true;
    }

    void Emit(const std::string& s)
    {
        if (!m_Out.sSQL.empty())
            m_Out.sSQL += ' ';
        m_Out.sSQL += s;
    }

    // Each parenthesis costs two levels, since And gets nDepth + 1 and Not passes one more to
    // Condition; each NOT costs one. With kMaxDepth 64 the 32nd nested parenthesis reaches 64 and
    // is refused, which bounds the recursion.
    bool Condition(int nDepth)
    {
        if (nDepth >= kMaxDepth)
            return false;
        if (!And(nDepth + 1))
            return false;
        while (Keyword("OR")) {
            Emit("OR");
            if (!And(nDepth + 1))
                return false;
        }
        return true;
    }

    bool And(int nDepth)
    {
        if (!Not(nDepth))
            return false;
        while (Keyword("AND")) {
            Emit("AND");
            if (!Not(nDepth))
                return false;
        }
        return true;
    }

    bool Not(int nDepth)
    {
        if (nDepth >= kMaxDepth)
            return false;
        SkipBlanks();
        // A column whose text starts the way a keyword or a parenthesis
        // does is a column: predicates are tried first.
        const size_t nStart = m_nPos;
        const size_t nSqlSize = m_Out.sSQL.size();
        const size_t nValues = m_Out.values.size();
        // A column ahead commits to the predicate: if that fails the filter is refused, without a
        // second try as keyword or parenthesis.
        if (ColumnAhead()) {
            if (Predicate())
                return true;
            return false;
        }
        m_nPos = nStart;
        m_Out.sSQL.resize(nSqlSize);
        m_Out.values.resize(nValues);
        if (Keyword("NOT")) {
            Emit("NOT");
            return Not(nDepth + 1);
        }
        if (Symbol('(')) {
            Emit("(");
            if (!Condition(nDepth + 1))
                return false;
            if (!Symbol(')'))
                return false;
            Emit(")");
            return true;
        }
        return Predicate();
    }

    // Whether a column reference starts at the position (nothing consumed).
    bool ColumnAhead()
    {
        SkipBlanks();
        return LongestColumnAt(m_nPos) != nullptr;
    }

    // The longest name or define of a column at position p, with its
    // length in m_nMatch.
    const CFilterColumn* LongestColumnAt(size_t p)
    {
        const CFilterColumn* pBest = nullptr;
        size_t nBest = 0;
        // Only a strictly longer match replaces the best, so among equal texts the first column
        // wins, its name before its define. Names compare with exact case, unlike keywords.
        for (const CFilterColumn& column : m_Columns) {
            for (const std::string* pText : {&column.sName, &column.sDefine}) {
                const std::string& s = *pText;
                if (s.empty() || s.size() <= nBest || m_sText.size() - p < s.size())
                    continue;
                if (m_sText.compare(p, s.size(), s) != 0)
                    continue;
                const size_t nEnd = p + s.size();
                // A define ending in a parenthesis, such as SUM(x), needs no word end behind it; a
                // text ending in a word character does, so size is not found in size2.
                if (nEnd < m_sText.size() && IsWordChar(m_sText[nEnd]) && IsWordChar(s.back()))
                    continue;
                pBest = &column;
                nBest = s.size();
            }
        }
        m_nMatch = nBest;
        return pBest;
    }

    bool Predicate()
    {
        if (!Operand())
            return false;
        if (Keyword("IS")) {
            Emit("IS");
            if (Keyword("NOT"))
                Emit("NOT");
            if (!Keyword("NULL"))
                return false;
            Emit("NULL");
            return true;
        }
        if (Keyword("NOT")) {
            Emit("NOT");
            if (!Keyword("LIKE"))
                return false;
            Emit("LIKE");
            return Operand();
        }
        if (Keyword("LIKE")) {
            Emit("LIKE");
            return Operand();
        }
        SkipBlanks();
        // The two-character operators come first; otherwise <= would be read as < and the rest
        // refused as an operand.
        static const char* const kOperators[] = {"<=", ">=", "<>", "!=", "=", "<", ">"};
        for (const char* pszOp : kOperators) {
            const size_t n = strlen(pszOp);
            if (m_sText.compare(m_nPos, n, pszOp) == 0) {
                m_nPos += n;
                Emit(strcmp(pszOp, "!=") == 0 ? "<>" : pszOp);
                return Operand();
            }
        }
        return false;
    }

    bool Operand()
    {
        SkipBlanks();
        if (AtEnd())
            return false;
        if (const CFilterColumn* pColumn = LongestColumnAt(m_nPos)) {
            m_nPos += m_nMatch;
            // The define enters the statement as it stands, so the columns must come from the
            // view, not the request. The parentheses keep a define like a + b one operand.
            Emit("(" + pColumn->sDefine + ")");
            return true;
        }
        const char c = m_sText[m_nPos];
        if (c == '\'')
            return Text();
        if (IsDigit(c) || (c == '-' && m_nPos + 1 < m_sText.size() && IsDigit(m_sText[m_nPos + 1])))
            return Number();
        return false;
    }

    std::string NewValue(std::string sText)
    {
        char szName[32];
        // Up to kMaxValues every name has the same length, so none is the beginning of another.
        snprintf(szName, sizeof(szName), ":ViewFilter%04zu", m_Out.values.size() + 1);
        m_Out.values.push_back({szName, std::move(sText)});
        return szName;
    }

    // Accepts -12.50 but refuses 12. and 1.2.3 and 1e5, since a digit must follow the point and no
    // word character may follow the number.
    bool Number()
    {
        const size_t nStart = m_nPos;
        if (m_sText[m_nPos] == '-')
            ++m_nPos;
        while (!AtEnd() && IsDigit(m_sText[m_nPos]))
            ++m_nPos;
        if (!AtEnd() && m_sText[m_nPos] == '.') {
            ++m_nPos;
            if (AtEnd() || !IsDigit(m_sText[m_nPos]))
                return false;
            while (!AtEnd() && IsDigit(m_sText[m_nPos]))
                ++m_nPos;
        }
        if (!AtEnd() && IsWordChar(m_sText[m_nPos]))
            return false;
        if (m_Out.values.size() >= kMaxValues)
            return false;
        const std::string sName = NewValue(m_sText.substr(nStart, m_nPos - nStart));
        Emit("CAST(" + sName + " AS numeric)");
        return true;
    }

    // The text 'it''s' becomes the value it's, and '' an empty one. m_nPos moves only once the
    // closing quote is found, so an unclosed text is reported at its opening quote.
    bool Text()
    {
        std::string sValue;
        size_t p = m_nPos + 1;
        for (;;) {
            if (p >= m_sText.size())
                return false;
            if (m_sText[p] == '\'') {
                if (p + 1 < m_sText.size() && m_sText[p + 1] == '\'') {
                    sValue += '\'';
                    p += 2;
                    continue;
                }
                break;
            }
            sValue += m_sText[p++];
        }
        if (m_Out.values.size() >= kMaxValues)
            return false;
        m_nPos = p + 1;
        Emit(NewValue(std::move(sValue)));
        return true;
    }

    const std::string& m_sText;
    const std::vector<CFilterColumn>& m_Columns;
    CFilterCondition& m_Out;
    size_t m_nPos = 0;
    size_t m_nMatch = 0;
};

} // namespace

bool ParseFilter(const std::string& sFilter, const std::vector<CFilterColumn>& columns, CFilterCondition& condition,
                 size_t& nRefusedAt)
{
    condition = CFilterCondition();
    CParser parser(sFilter, columns, condition);
    if (parser.Parse()) {
        nRefusedAt = 0;
        return true;
    }
    // The position counts bytes, from 1; an empty filter is refused at 1.
    nRefusedAt = parser.Position() + 1;
    // Cleared so that no half-written condition reaches the caller.
    condition = CFilterCondition();
    return false;
}

} // namespace reportviewfilter
