// Named-parameter statements: the caller's ":Name" markers are replaced by
// the connection's literals (or by "?" for a driver that prepares
// statements) and the result is sent through the connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "platform/qvdebug.h"

// -------------------------------------------------------------- ApiParameter

ApiParameter::~ApiParameter()
{
    // The buffer comes from malloc in SetData, so it has to go back through free; delete would not
    // match. free accepts the null of a parameter that has no bytes.
    free(m_pData);
}

// Takes a private copy, so the caller's buffer may go away before the statement runs. The old
// bytes are freed before the new ones are read, hence pData must not point into this parameter's
// own buffer. Null data or a length of zero or less leaves a null pointer and length 0; the type
// is untouched, so an empty string still counts as a string and not as NULL.
void ApiParameter::SetData(const void* pData, int nLength)
{
    free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
    if (pData == nullptr || nLength <= 0)
        return;
    m_pData = static_cast<char*>(malloc(static_cast<size_t>(nLength)));
    if (m_pData == nullptr)
        throw std::bad_alloc();
    memcpy(m_pData, pData, static_cast<size_t>(nLength));
    // Set only after the copy succeeded: when the allocation throws, the parameter is left empty
    // and consistent, with a null pointer and length 0.
    m_nLength = nLength;
}

// Drops bytes and text but leaves the type and the numeric values as they were; Rebind resets
// those.
void ApiParameter::Clear()
{
    free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
    m_sText.clear();
}

namespace {

// The arguments go straight to snprintf, so their types must match the format exactly. For "%ld"
// with 42 the first call returns 2, the string gets 3 characters to hold the terminating zero, and
// the resize cuts it back to "42".
template <typename... Args>
std::string Format(const char* pszFormat, Args... args)
{
    // Sized from the formatted length, so that no number is cut short
    // (a double printed with "%f" can need more than 300 characters).
    const int n = snprintf(nullptr, 0, pszFormat, args...);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    snprintf(s.data(), s.size(), pszFormat, args...);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The literal that a parameter gives in the statement text.
std::string Literal(ApiDatabase& db, const ApiParameter& p)
{
    // A missing buffer and a zero length are both turned into "" with length 0, so the escape
    // functions always receive a valid pointer.
    const int nLength = (p.m_pData != nullptr && p.m_nLength > 0) ? p.m_nLength : 0;
    const char* pData = nLength > 0 ? p.m_pData : "";
    switch (p.m_nType) {
    case ApiParameter::TYPE_LONG:
        return Format("%ld", p.m_nLongValue);
    case ApiParameter::TYPE_UNSIGNED_LONG:
        return Format("%lu", p.m_nUnsignedLongValue);
    case ApiParameter::TYPE_UINT64:
        return Format("%llu", static_cast<unsigned long long>(p.m_nUInt64Value));
    case ApiParameter::TYPE_TIME: {
        char szTime[256];
        // Starts as an empty string, so that a conversion that writes nothing gives empty text and
        // not stack garbage.
        szTime[0] = 0;
        db.Long2Time(szTime, p.m_nLongValue);
        szTime[sizeof(szTime) - 1] = 0;
        return szTime;
    }
    case ApiParameter::TYPE_DOUBLE:
        return Format("%f", p.m_dValue);
    case ApiParameter::TYPE_WHOLE_DOUBLE:
        return Format("%.0f", p.m_dValue);
    case ApiParameter::TYPE_STRING:
    case ApiParameter::TYPE_TEXT: {
        // Room for every byte doubled plus 5 more: 10 bytes of data get a buffer of 25. The last
        // byte is forced to zero below because the result is read back as a C string.
        std::vector<char> out(2 * static_cast<size_t>(nLength) + 5, '\0');
        db.EscapeString(out.data(), pData, nLength, false);
        out.back() = 0;
        return out.data();
    }
    case ApiParameter::TYPE_BINARY: {
        // Binary data can grow more than text when escaped, so 5 characters are reserved per byte
        // plus 4: 3 bytes get a buffer of 19.
        std::vector<char> out(5 * static_cast<size_t>(nLength) + 4, '\0');
        db.EscapeBinary(out.data(), pData, nLength, false);
        out.back() = 0;
        return out.data();
    }
    // TYPE_NULL has no case of its own and ends here, together with any type value not listed
    // above.
    default:
        return "NULL";
    }
}

// Marks the characters that belong to quoted SQL literals: '...' with ''
// standing for one quote, and E'...' in which a backslash also escapes the
// next character.  An unterminated literal runs to the end of the text.
std::vector<bool> QuotedCharacters(const std::string& sSQL)
{
    const size_t n = sSQL.size();
    std::vector<bool> quoted(n, false);
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    size_t i = 0;
    while (i < n) {
        if (sSQL[i] != '\'') {
            ++i;
            continue;
        }
        // The E counts as a prefix only when it does not end a longer word: in LIKE'a' the E
        // follows a K, so a backslash in that literal is an ordinary character. The E itself stays
        // unmarked.
        const bool bEscapes =
            i > 0 && (sSQL[i - 1] == 'E' || sSQL[i - 1] == 'e') && (i < 2 || !isWordChar(sSQL[i - 2]));
        quoted[i] = true;
        size_t j = i + 1;
        while (j < n) {
            // The escaped character is skipped together with its backslash, so in E'a\'b' the
            // middle quote does not end the literal. A backslash at the very end of the text has
            // no partner and is marked as an ordinary character further down.
            if (bEscapes && sSQL[j] == '\\' && j + 1 < n) {
                quoted[j] = quoted[j + 1] = true;
                j += 2;
                continue;
            }
            if (sSQL[j] == '\'') {
                quoted[j] = true;
                // Two quotes in a row stay inside the literal: 'it''s' is marked from its first to
                // its seventh character as one literal.
                if (j + 1 < n && sSQL[j + 1] == '\'') {
                    quoted[j + 1] = true;
                    j += 2;
                    continue;
                }
                break;
            }
            quoted[j] = true;
            ++j;
        }
        // Continues behind the closing quote. For an unterminated literal j equals n, so i becomes
        // n + 1 and the outer loop ends.
        i = j + 1;
    }
    return quoted;
}

} // namespace

// ------------------------------------------------------ ApiPreparedStatement

ApiPreparedStatement::~ApiPreparedStatement()
{
    ClearParameters();
    delete m_pDriverStatement;
}

// Finds or creates the parameter; a new one is of no use until a setter gives it a type and value.
// The map owns it, and the pointer stays valid until ClearParameters or the destructor. The name
// is the exact text searched for in the SQL, so it must include the colon. A null name is stored
// as an empty one, which BuildStatement skips.
ApiParameter* ApiPreparedStatement::GetParameter(const char* pszName)
{
    const std::string sName = pszName != nullptr ? pszName : "";
    auto it = m_Parameters.find(sName);
    if (it != m_Parameters.end())
        return it->second;
    auto pParameter = std::make_unique<ApiParameter>();
    ApiParameter* p = pParameter.get();
    m_Parameters.emplace(sName, pParameter.release());
    return p;
}

// Common first step of the setters: everything from an earlier binding is wiped before the new
// type is set, so a name can change from string to number without leaving old bytes behind. As the
// wipe comes before the copy, a setter must not be given data that belongs to the same parameter.
ApiParameter& ApiPreparedStatement::Rebind(const char* pszName, int32_t nType)
{
    ApiParameter& p = *GetParameter(pszName);
    p.Clear();
    p.m_nUInt64Value = 0;
    p.m_nUnsignedLongValue = 0;
    p.m_nLongValue = 0;
    p.m_dValue = 0;
    p.m_nType = nType;
    return p;
}

void ApiPreparedStatement::SetLong(const char* pszName, int64_t nValue)
{
    Rebind(pszName, ApiParameter::TYPE_LONG).m_nLongValue = static_cast<long>(nValue);
}

void ApiPreparedStatement::SetTime(const char* pszName, long nSeconds)
{
    Rebind(pszName, ApiParameter::TYPE_TIME).m_nLongValue = nSeconds;
}

void ApiPreparedStatement::SetDouble(const char* pszName, double dValue)
{
    Rebind(pszName, ApiParameter::TYPE_DOUBLE).m_dValue = dValue;
}

void ApiPreparedStatement::SetWholeDouble(const char* pszName, double dValue)
{
    Rebind(pszName, ApiParameter::TYPE_WHOLE_DOUBLE).m_dValue = dValue;
}

void ApiPreparedStatement::SetString(const char* pszName, std::string_view sValue)
{
    Rebind(pszName, ApiParameter::TYPE_STRING).SetData(sValue.data(), static_cast<int>(sValue.size()));
}

void ApiPreparedStatement::SetText(const char* pszName, std::string_view sValue)
{
    Rebind(pszName, ApiParameter::TYPE_TEXT).SetData(sValue.data(), static_cast<int>(sValue.size()));
}

void ApiPreparedStatement::SetBinary(const char* pszName, const void* pData, int nLength)
{
    Rebind(pszName, ApiParameter::TYPE_BINARY).SetData(pData, nLength);
}

void ApiPreparedStatement::SetNull(const char* pszName)
{
    Rebind(pszName, ApiParameter::TYPE_NULL);
}

// Both maps must be emptied together, since m_Positions holds plain pointers to the parameters
// deleted here.
void ApiPreparedStatement::ClearParameters()
{
    for (auto& entry : m_Parameters)
        delete entry.second;
    m_Parameters.clear();
    m_Positions.clear();
}

// Returns the statement text and, as a side effect, leaves in m_Positions the offset in m_sSQL,
// name length and parameter of each marker found. BindParameters and
// ExecuteQueryWithSeparateValues rely on that map. With bPrepare the database pointer is not used
// and no literals are built.
std::string ApiPreparedStatement::BuildStatement(ApiDatabase* pDatabase, bool bPrepare)
{
    std::string sText = m_sSQL;
    const std::vector<bool> quoted = QuotedCharacters(sText);

    // Every occurrence of every name outside quoted literals; at one position
    // the longest name wins.
    m_Positions.clear();
    // The text is not changed while it is searched, so offsets agree with the quoted flags, and a
    // value that happens to contain ":Name" is never taken for a marker.
    for (auto& entry : m_Parameters) {
        const std::string& sName = entry.first;
        if (sName.empty() || sName.size() > sText.size())
            continue;
        for (size_t pos = sText.find(sName); pos != std::string::npos;
             pos = sText.find(sName, pos + 1)) {
            bool bInQuotes = false;
            for (size_t k = pos; k < pos + sName.size(); ++k)
                bInQuotes = bInQuotes || quoted[k];
            if (bInQuotes)
                continue;
            auto found = m_Positions.find(pos);
            // With the names ":Id" and ":IdList" both matching at one offset, length 7 beats
            // length 3 whichever of them is visited first.
            if (found != m_Positions.end() && found->second.first >= sName.size())
                continue;
            m_Positions[pos] = {sName.size(), entry.second};
        }
    }
    // A name that starts inside an earlier one (only possible with names that
    // contain ':' themselves) is not a separate occurrence.
    size_t nEnd = 0;
    // The map is walked by ascending offset. With names ":A:B" and ":B" in "x=:A:B", the first
    // covers offsets 2 to 5 and sets nEnd to 6, so the match at offset 4 is erased.
    for (auto it = m_Positions.begin(); it != m_Positions.end();) {
        if (it->first < nEnd) {
            it = m_Positions.erase(it);
            continue;
        }
        nEnd = it->first + it->second.first;
        ++it;
    }

    // Replaced from the last position to the first, so earlier positions stay valid.
    for (auto it = m_Positions.rbegin(); it != m_Positions.rend(); ++it) {
        const std::string sValue = bPrepare ? std::string("?") : Literal(*pDatabase, *it->second.second);
        sText.replace(it->first, it->second.first, sValue);
    }
    return sText;
}

// Must follow BuildStatement with bPrepare set, on the same parameters. Walking m_Positions in
// order gives one bind per "?", counted from 0. A name used twice, as in "a=:X or b=:X", fills
// positions 0 and 1 from the same parameter.
void ApiPreparedStatement::BindParameters(ApiDriverStatement* pStatement)
{
    int nPosition = 0;
    for (auto& entry : m_Positions) {
        const ApiParameter& p = *entry.second.second;
        const int nLength = (p.m_pData != nullptr && p.m_nLength > 0) ? p.m_nLength : 0;
        const char* pData = nLength > 0 ? p.m_pData : "";
        switch (p.m_nType) {
        case ApiParameter::TYPE_LONG:
            pStatement->BindLong(nPosition, p.m_nLongValue);
            break;
        case ApiParameter::TYPE_UNSIGNED_LONG:
            pStatement->BindUnsignedLong(nPosition, p.m_nUnsignedLongValue);
            break;
        case ApiParameter::TYPE_UINT64:
            pStatement->BindUnsignedLongLong(nPosition, p.m_nUInt64Value);
            break;
        case ApiParameter::TYPE_TIME:
            pStatement->BindTime(nPosition, p.m_nLongValue);
            break;
        case ApiParameter::TYPE_DOUBLE:
            pStatement->BindDouble(nPosition, p.m_dValue);
            break;
        case ApiParameter::TYPE_WHOLE_DOUBLE:
            pStatement->BindWholeDouble(nPosition, p.m_dValue);
            break;
        case ApiParameter::TYPE_STRING:
            pStatement->BindString(nPosition, pData, nLength);
            break;
        case ApiParameter::TYPE_TEXT:
            pStatement->BindText(nPosition, pData, nLength);
            break;
        case ApiParameter::TYPE_BINARY:
            pStatement->BindBinary(nPosition, pData, nLength);
            break;
        // Null and unlisted types are still bound, which keeps the position count in step with the
        // question marks.
        default:
            pStatement->BindNull(nPosition);
            break;
        }
        ++nPosition;
    }
}

// Returns -1 for a null database, a failed preparation or a standard exception; otherwise the
// result of the connection or driver statement is passed on.
int ApiPreparedStatement::ExecuteSQL(ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr)
        return -1;
    try {
        const bool bPrepare = pDatabase->SupportsStatementPreparation();
        const std::string sText = BuildStatement(pDatabase, bPrepare);
        // The trace and the connection show the statement as written: the
        // values put in may be passwords or keys.
        CQvTimer timer(m_sSQL.c_str());
        if (!bPrepare)
            return pDatabase->ExecuteSQLShown(sText.c_str(), m_sSQL.c_str());
        std::unique_ptr<ApiDriverStatement> pStatement(pDatabase->PrepareStatement(sText.c_str()));
        if (!pStatement)
            return -1;
        BindParameters(pStatement.get());
        return pStatement->Execute();
    } catch (const std::exception& e) {
        if (g_Debug.IsEnabled()) {
            g_Debug << __FILE__ << __LINE__ << e.what();
            g_Debug.EndLine(0);
        }
        // By now the driver statement has already been destroyed by the unwinding, so it never
        // outlives the connection. Only exceptions derived from std::exception get here; a thrown
        // ApiException pointer would pass through to the caller.
        pDatabase->Disconnect();
        return -1;
    }
}

// Same path as ExecuteSQL, with null in place of -1 for failure.
ApiResultSet* ApiPreparedStatement::ExecuteQuery(ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr)
        return nullptr;
    try {
        const bool bPrepare = pDatabase->SupportsStatementPreparation();
        const std::string sText = BuildStatement(pDatabase, bPrepare);
        CQvTimer timer(m_sSQL.c_str());
        if (!bPrepare)
            return pDatabase->ExecuteQueryShown(sText.c_str(), m_sSQL.c_str());
        std::unique_ptr<ApiDriverStatement> pStatement(pDatabase->PrepareStatement(sText.c_str()));
        if (!pStatement)
            return nullptr;
        // The driver statement is deleted when this method returns, so the caller holds the result
        // set without it.
        BindParameters(pStatement.get());
        return pStatement->ExecuteQuery();
    } catch (const std::exception& e) {
        if (g_Debug.IsEnabled()) {
            g_Debug << __FILE__ << __LINE__ << e.what();
            g_Debug.EndLine(0);
        }
        pDatabase->Disconnect();
        return nullptr;
    }
}

// Sends values beside the statement text where the connection supports it, otherwise falls back to
// ExecuteQuery. With :X a long of 5 and :T a time, "a=:X and b=:T" becomes "a=$1 and b=" plus the
// time literal, and only "5" travels separately.
ApiResultSet* ApiPreparedStatement::ExecuteQueryWithSeparateValues(ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr)
        return nullptr;
    if (!pDatabase->SupportsSeparateValues())
        return ExecuteQuery(pDatabase);
    try {
        // The positions of the names as the literal form finds them; then,
        // from the last to the first, each separable value becomes "$n".
        BuildStatement(pDatabase, true);
        std::string sText = m_sSQL;
        std::vector<std::string> texts;
        std::vector<bool> nulls;
        std::vector<std::pair<size_t, std::string>> replacements;
        // Fills replacements in the order of m_Positions, one entry for each position, which the
        // countdown below depends on.
        for (const auto& entry : m_Positions) {
            const ApiParameter& p = *entry.second.second;
            const int nLength = (p.m_pData != nullptr && p.m_nLength > 0) ? p.m_nLength : 0;
            std::string sValue;
            bool bSeparate = true;
            bool bNull = false;
            switch (p.m_nType) {
            case ApiParameter::TYPE_LONG: sValue = Format("%ld", p.m_nLongValue); break;
            case ApiParameter::TYPE_DOUBLE: sValue = Format("%f", p.m_dValue); break;
            case ApiParameter::TYPE_STRING:
            case ApiParameter::TYPE_TEXT: sValue.assign(nLength > 0 ? p.m_pData : "", static_cast<size_t>(nLength)); break;
            case ApiParameter::TYPE_NULL: bNull = true; break;
            // Unsigned, time, whole-number double and binary values are put into the text as
            // literals and use up no "$" number.
            default: bSeparate = false; break;
            }
            if (bSeparate) {
                texts.push_back(sValue);
                nulls.push_back(bNull);
                // The size is taken after the push, so numbering starts at $1. A name that occurs
                // twice gets two numbers and its value is sent twice.
                replacements.emplace_back(entry.second.first, "$" + std::to_string(texts.size()));
            } else {
                replacements.emplace_back(entry.second.first, Literal(*pDatabase, p));
            }
        }
        // n runs down in step with the reverse walk, pairing each offset with its own replacement.
        // Going backwards matters because "$1" and the name it replaces usually differ in length.
        size_t n = replacements.size();
        for (auto it = m_Positions.rbegin(); it != m_Positions.rend(); ++it) {
            --n;
            sText.replace(it->first, replacements[n].first, replacements[n].second);
        }
        // The pointers are collected only once texts is complete, because a growing vector moves
        // its strings and would leave earlier pointers dangling. A null pointer stands for SQL
        // NULL, which keeps it apart from an empty string.
        std::vector<const char*> values;
        for (size_t k = 0; k < texts.size(); ++k)
            values.push_back(nulls[k] ? nullptr : texts[k].c_str());
        CQvTimer timer(m_sSQL.c_str());
        return pDatabase->ExecuteQueryWithValues(sText.c_str(), values, m_sSQL.c_str());
    } catch (const std::exception& e) {
        if (g_Debug.IsEnabled()) {
            g_Debug << __FILE__ << __LINE__ << e.what();
            g_Debug.EndLine(0);
        }
        pDatabase->Disconnect();
        return nullptr;
    }
}
