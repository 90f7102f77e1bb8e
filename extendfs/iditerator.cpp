#include "extendfs/iditerator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace extendfs {

namespace {

// Type word of the report of a removed entry: a warning.
constexpr int32_t kRemovedEntryType = 0x201;

bool AllDigits(const std::string& s, size_t nFrom, size_t nTo)
{
    if (nFrom >= nTo)
        return false;
    for (size_t i = nFrom; i < nTo; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The decimal number of s[nFrom, nTo) (digits only, checked before); false
// when it does not fit.
bool DecimalValue(const std::string& s, size_t nFrom, size_t nTo, bool bNegative, int64_t& nValue)
{
    const std::string sDigits = (bNegative ? "-" : "") + s.substr(nFrom, nTo - nFrom);
    errno = 0;
    char* pEnd = nullptr;
    const long long n = std::strtoll(sDigits.c_str(), &pEnd, 10);
    if (errno == ERANGE || pEnd != sDigits.c_str() + sDigits.size())
        return false;
    nValue = n;
    return true;
}

// The numeric shape alone: digits, optionally "." and digits or ".-" and
// digits.  The digits after the "." or ".-" may be missing: such a name
// still has the layout's shape, though it names no generation.
bool HasNumericShape(const std::string& sName)
{
    const size_t nPoint = sName.find('.');
    if (nPoint == std::string::npos)
        return AllDigits(sName, 0, sName.size());
    const size_t nGenStart = nPoint + 1 < sName.size() && sName[nPoint + 1] == '-' ? nPoint + 2 : nPoint + 1;
    return AllDigits(sName, 0, nPoint) && (nGenStart == sName.size() || AllDigits(sName, nGenStart, sName.size()));
}

const char* BaseName(const char* pszRelative)
{
    const char* pszSlash = std::strrchr(pszRelative, '/');
    return pszSlash ? pszSlash + 1 : pszRelative;
}

}  // namespace

bool ParseStoredName(const std::string& sName, int64_t& nId, int64_t& nGeneration)
{
    const size_t nPoint = sName.find('.');
    if (nPoint == std::string::npos) {
        int64_t n = 0;
        if (!AllDigits(sName, 0, sName.size()) || !DecimalValue(sName, 0, sName.size(), false, n))
            return false;
        nId = n;
        nGeneration = 0;
        return true;
    }
    const bool bNegative = nPoint + 1 < sName.size() && sName[nPoint + 1] == '-';
    const size_t nGenStart = bNegative ? nPoint + 2 : nPoint + 1;
    int64_t nFirst = 0;
    int64_t nSecond = 0;
    if (!AllDigits(sName, 0, nPoint) || !AllDigits(sName, nGenStart, sName.size()) ||
        !DecimalValue(sName, 0, nPoint, false, nFirst) ||
        !DecimalValue(sName, nGenStart, sName.size(), bNegative, nSecond))
        return false;
    nId = nFirst;
    nGeneration = nSecond;
    return true;
}

bool IsInternalStoredName(int64_t nKind, const std::string& sName)
{
    const bool bDescription = sName == "_dirdesc" || sName == ":dirdesc";
    switch (nKind) {
    case kKindBackupSet:
        return bDescription || sName == "_dir_store" || sName == "_id_cache";
    case kKindApplication:
        return bDescription;
    case kKindDirectory:
    case kKindFileGenerations:
        return bDescription || sName == "_zek_timepush" || sName == "_file_store";
    default:
        return false;
    }
}

CSubElementsIterator::CSubElementsIterator(CExtendFSManager* pFS, std::string sRootPath, CApiErrorHolder* pHolder,
                                           int nDepth, int64_t nFilterId, bool bQuiet, int64_t nKind,
                                           CLinkTargetSet* pTargetSet, StoredPathDeleter deleter,
                                           bool bReportStray)
    : m_nDepth(nDepth),
      m_nFilterId(nFilterId),
      m_nKind(nKind),
      m_pHolder(pHolder),
      m_Deleter(std::move(deleter)),
      m_bReportStray(bReportStray),
      m_Browser(pFS, std::move(sRootPath), this, pHolder, bQuiet, pTargetSet, bReportStray)
{
}

CSubElementsIterator::~CSubElementsIterator() = default;

bool CSubElementsIterator::Next(int64_t* pId, int64_t* pGeneration)
{
    if (!m_Browser.Next())
        return false;
    if (pId)
        *pId = m_nCurrentId;
    if (pGeneration)
        *pGeneration = m_nCurrentGeneration;
    return true;
}

const char* CSubElementsIterator::GetCurrentName(bool /*bLink*/)
{
    return nullptr;
}

CStorageLocation* CSubElementsIterator::GetCurrentLocation()
{
    return m_Browser.GetCurrentLocation();
}

int CSubElementsIterator::Validate(int nDepth, const char* pszRelative, size_t /*nRootLength*/)
{
    const std::string sName = BaseName(pszRelative);
    if (nDepth < m_nDepth)
        return AllDigits(sName, 0, sName.size()) ? kBrowseDescend : 0;
    if (nDepth > m_nDepth)
        return 0;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    if (ParseStoredName(sName, nId, nGeneration)) {
        if (m_nFilterId > 0 && nId != m_nFilterId)
            return 0;
        m_nCurrentId = nId;
        m_nCurrentGeneration = nGeneration;
        return kBrowseReport;
    }
    // Numbers that do not fit, or a name ending right after its "." or
    // ".-", name no generation, but such an entry is left in place: its
    // shape is the layout's.
    if (HasNumericShape(sName) || m_nKind < kKindBackupSet || m_nKind > kKindFileGenerations ||
        IsInternalStoredName(m_nKind, sName))
        return 0;
    RemoveInvalidEntry();
    return 0;
}

void CSubElementsIterator::RemoveInvalidEntry()
{
    if (m_bReportStray) {
        CApiError report;
        SetKeyError(report, kRemovedEntryType, "QVERR_STORED_NAME_SKIPPED", m_Browser.GetCurrentPath());
        if (m_pHolder)
            m_pHolder->AddError(report);
        else
            LogApiError(report, "", 0, "");
        return;
    }
    if (!m_Deleter)
        return;
    const std::string sPath = m_Browser.GetCurrentPath();
    if (!m_Deleter(sPath, m_pHolder))
        return;  // the deleter reported its failure
    CApiError report;
    const char* pszKey = Settings().GetBool(configid::kTrashRemovedFiles) ? "QVERR_INVALID_FILENAME_MOVE_TO_TRASH"
                                                                          : "QVERR_INVALID_FILENAME_DELETED";
    SetKeyError(report, kRemovedEntryType, pszKey, sPath);
    if (m_pHolder)
        m_pHolder->AddError(report);
    else
        LogApiError(report, "", 0, "");
}

}  // namespace extendfs
