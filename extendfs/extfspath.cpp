/*
 * Splits logical paths into components, reads numeric ids from fixed positions, handles link file
 * names and checks that a path stays within the stored tree. The constructor is lenient: it skips
 * extra separators and reports no error. CheckLogicalPath is the strict part, so callers that take
 * a path from outside run it before they map the path to a location.
 */
#include "extendfs/extfspath.h"

#include <cerrno>

#include "extendfs/extfserror.h"

namespace extendfs {

namespace {

constexpr char kSeparator = '/';

bool AllDigits(const std::string& s)
{
    // An empty string counts as non-numeric, so DecimalValue is not asked to read one.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Decimal value of an all-digit component; saturates instead of wrapping.
int64_t DecimalValue(const std::string& s)
{
    int64_t n = 0;
    for (char c : s) {
        // The limit is 922337203685477579: up to there n * 10 + 9 still fits into 64 bits. A
        // larger n with another digit to come yields INT64_MAX.
        if (n > (INT64_MAX - 9) / 10)
            return INT64_MAX;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

CExtFSPath::CExtFSPath(const std::string& sPath)
{
    size_t nPos = 0;
    while (nPos < sPath.size()) {
        // Leading, doubled and trailing separators produce no component: "/a//b/" gives "a" and
        // "b".
        if (sPath[nPos] == kSeparator) {
            ++nPos;
            continue;
        }
        const size_t nEnd = sPath.find(kSeparator, nPos);
        std::string sComponent =
            sPath.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        nPos = nEnd == std::string::npos ? sPath.size() : nEnd;

        const bool bDigits = AllDigits(sComponent);
        const size_t nIndex = m_vComponents.size();
        // The position decides the meaning. "data/1/42/7/9/f" gives account 42, client 7 and set
        // 9, with m_nIdLevels rising from 3 to 5. A non-numeric bucket at index 1 sets the flag
        // that keeps the later ids from being taken.
        switch (nIndex) {
        case 1:
            if (!bDigits)
                m_bNonNumeric = true;
            break;
        case 2:
            if (bDigits && !m_bNonNumeric) {
                m_nAccountID = DecimalValue(sComponent);
                m_nIdLevels = 3;
            }
            break;
        case 3:
        case 4:
            if (!bDigits) {
                // Once the flag is set, deeper numbers are ordinary names; in "data/1/42/x/9" the
                // levels stay at 3 and the 9 is not taken as a set id.
                m_bNonNumeric = true;
            } else if (!m_bNonNumeric) {
                (nIndex == 3 ? m_nClientID : m_nSetId) = DecimalValue(sComponent);
                m_nIdLevels = static_cast<int32_t>(nIndex + 1);
            }
            break;
        default:
            break;
        }
        m_vComponents.push_back(std::move(sComponent));
        // Keeps the two vectors the same length, as the accessors use one index for both; 0 stands
        // until SetComponentLocation stores an id.
        m_vLocationIds.push_back(0);
    }
}

std::string CExtFSPath::Join(size_t nCount, bool bWithLink) const
{
    std::string s;
    for (size_t i = 0; i < nCount && i < m_vComponents.size(); ++i) {
        if (i > 0)
            s += kSeparator;
        s += m_vComponents[i];
    }
    if (bWithLink)
        s += kLinkSuffix;
    return s;
}

bool IsLinkFileName(const std::string& sName)
{
    const std::string sSuffix = kLinkSuffix;
    return sName.size() >= sSuffix.size() &&
           sName.compare(sName.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0;
}

std::string StripLinkSuffix(const std::string& sName)
{
    // The length test keeps the subtraction from wrapping on names shorter than four characters,
    // which give an empty string.
    return sName.size() >= 4 ? sName.substr(0, sName.size() - 4) : std::string();
}

std::string MakeLinkFileName(const std::string& sPath)
{
    std::string s = sPath;
    if (!s.empty() && s.back() == kSeparator)
        s.pop_back();
    return s + kLinkSuffix;
}

bool CheckLogicalPath(const char* pszPath, bool bAllowEmpty, CApiError& error)
{
    if (!pszPath) {
        SetSystemErrorNumber(error, EINVAL, nullptr);
        return false;
    }
    const std::string sPath = pszPath;
    bool bOk = !sPath.empty() || bAllowEmpty;
    if (!sPath.empty() && sPath.front() == kSeparator)
        bOk = false;
    size_t nPos = 0;
    // For "a/b/" the position reaches the end after "b", so the last separator passes. For "a//b"
    // the second round finds an empty component and refuses the path.
    while (bOk && nPos < sPath.size()) {
        const size_t nEnd = sPath.find(kSeparator, nPos);
        const size_t nStop = nEnd == std::string::npos ? sPath.size() : nEnd;
        const std::string sComponent = sPath.substr(nPos, nStop - nPos);
        if (sComponent.empty() || sComponent == "." || sComponent == "..")
            bOk = false;
        // A location's own working folders are no part of the stored tree.
        if (nPos == 0 && (sComponent == kLocationTmpDir || sComponent == kLocationTrashDir))
            bOk = false;
        // One separator may end the path; anything after it starts a component.
        nPos = nStop + 1;
    }
    if (!bOk)
        SetSystemErrorNumber(error, EINVAL, pszPath);
    return bOk;
}

}  // namespace extendfs
