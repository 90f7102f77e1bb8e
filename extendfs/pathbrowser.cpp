/*
 * Walks a directory tree depth first with an explicit stack of listers instead of recursion. Next
 * takes a name from the innermost lister, puts it on the shared path string and asks the
 * validator, whose answer may end the call, mark the entry for descent, or both. A marked
 * directory is opened only when the loop in Next comes round again or is entered by the next call.
 * The lister stack and the stack of path lengths grow and shrink together.
 */
#include "extendfs/pathbrowser.h"

#include <cerrno>

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"

namespace extendfs {

CPathBrowser::CPathBrowser(CExtendFSManager* pFS, std::string sRootPath, CPathBrowserValidator* pValidator,
                           CApiErrorHolder* pHolder, bool bQuiet, CLinkTargetSet* pTargetSet,
                           bool bReportFailures)
    : m_pFS(pFS),
      m_pValidator(pValidator),
      m_pErrorHolder(pHolder),
      m_bQuiet(bQuiet),
      m_pTargetSet(pTargetSet),
      m_bReportFailures(bReportFailures),
      m_nRootLength(sRootPath.size()),
      m_sPath(std::move(sRootPath))
{
    m_bRootTooLong = m_sPath.size() > kBrowsePathLimit;
}

CPathBrowser::~CPathBrowser()
{
    // Innermost first.
    while (!m_Iterators.empty())
        m_Iterators.pop_back();
}

CStorageLocation* CPathBrowser::GetCurrentLocation() const
{
    // When Next has just returned an entry to descend into, this is still the lister that gave the
    // entry, since the entry itself is not open yet.
    return m_Iterators.empty() ? nullptr : m_Iterators.back()->GetLocation();
}

bool CPathBrowser::IsCurrentEntryLink() const
{
    return !m_Iterators.empty() && m_Iterators.back()->IsCurrentLink();
}

void CPathBrowser::Report(const CApiError& error) const
{
    if (m_bQuiet)
        return;
    if (m_pErrorHolder)
        m_pErrorHolder->AddError(error);
    else
        LogApiError(error, "", 0, "");
}

void CPathBrowser::ReportListFailure(const CApiError& error) const
{
    // Only a quiet walk with m_bReportFailures goes past this point; Report itself drops the error
    // of a quiet walk without it.
    if (!m_bQuiet || !m_bReportFailures) {
        Report(error);
        return;
    }
    // A directory that went away meanwhile held nothing; any other failure
    // leaves a part of the tree unseen.
    if (error.m_nNumber == ENOENT && (error.m_nType & 0xFF) == 7)
        return;
    if (m_pErrorHolder)
        m_pErrorHolder->AddError(error);
    else
        LogApiError(error, "", 0, "");
}

void CPathBrowser::OpenPending()
{
    // Cleared before the attempt, so a directory that fails is not tried again and the walk goes
    // on with its parent's next entry.
    m_bOpenPending = false;
    if (m_bRootTooLong) {
        // Only the root can get here: entries are checked before they are
        // built.
        m_bRootTooLong = false;
        CApiError error;
        SetExtError(error, "QVERR_STORED_PATH_TOO_LONG", m_sPath);
        ReportListFailure(error);
        return;
    }
    ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = m_bQuiet;
    scanMode.m_pTargetSet = m_pTargetSet;
    CApiError error;
    std::unique_ptr<CExtDirIterator> pLister = m_pFS->ListDirectory(m_sPath.c_str(), error, scanMode, m_pErrorHolder);
    if (!pLister) {
        ReportListFailure(error);
        return;
    }
    m_Iterators.push_back(std::move(pLister));
    m_PathLengths.push_back(m_sPath.size());
}

bool CPathBrowser::Next()
{
    std::string sName;
    for (;;) {
        if (m_bOpenPending)
            OpenPending();
        if (m_Iterators.empty())
            return false;
        // The path is not shortened here; the parent's next entry cuts it back to the parent's own
        // length.
        if (!m_Iterators.back()->Next(sName)) {
            m_Iterators.pop_back();
            m_PathLengths.pop_back();
            continue;
        }
        size_t nAt = m_PathLengths.back();
        const bool bSeparator = nAt > 0 && m_sPath[nAt - 1] != '/';
        // Checked before the path is built: from a length of 1020 plus separator, a name of 2
        // bytes just fits (1023) and one of 3 is left out.
        if (nAt + (bSeparator ? 1 : 0) + sName.size() > kBrowsePathLimit) {
            m_sPath.resize(nAt);
            CApiError error;
            SetExtError(error, "QVERR_STORED_PATH_TOO_LONG", m_sPath + (bSeparator ? "/" : "") + sName);
            ReportListFailure(error);
            continue;
        }
        m_sPath.resize(nAt);
        if (bSeparator) {
            m_sPath += '/';
            ++nAt;
        }
        m_sPath += sName;
        // The path from the root's end on: it starts with the separator
        // added after a root that had none.
        const int nAnswer = m_pValidator->Validate(static_cast<int>(m_Iterators.size()),
                                                   m_sPath.c_str() + m_nRootLength, m_nRootLength);
        // With both bits set the entry is returned first and listed by the following call; with
        // descent alone the loop opens it at once.
        if (nAnswer & kBrowseDescend)
            m_bOpenPending = true;
        if (nAnswer & kBrowseReport)
            return true;
    }
}

}  // namespace extendfs
