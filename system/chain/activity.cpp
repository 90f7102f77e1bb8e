#include "system/chain/activity.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "qvlocale/localizedstring.h"
#include "system/chain/activitynode.h"
#include "system/chain/monitorlog.h"
#include "util/unicodeconv.h"

namespace {
// The wait of a final line (SetFinalLinePause).
std::atomic<int64_t> g_nFinalLinePauseMs{1000};

// A status line of more than nMax characters keeps nMax - 3 of them and
// "..."; characters are counted in the UTF-8 text, and the cut falls
// between two of them.
std::string CutStatusLine(const std::string& sLine, size_t nMax)
{
    const auto* pStart = reinterpret_cast<const unsigned char*>(sLine.c_str());
    const unsigned char* p = pStart;
    const unsigned char* pCut = pStart;
    size_t nCharacters = 0;
    while (*p != 0) {
        if (nCharacters == nMax - 3)
            pCut = p;
        if (++nCharacters > nMax)
            return sLine.substr(0, static_cast<size_t>(pCut - pStart)) + "...";
        read_utf8(p);
    }
    return sLine;
}
}  // namespace

CActivity::CActivity(int nConstructionType) : CGenericActivity(nConstructionType)
{
}

CActivity::~CActivity() = default;

void CActivity::Abort(const char* pszText, bool bInterrupt)
{
    StopWithReason(kStopReasonConflict, pszText);
    if (bInterrupt)
        Interrupt();
}

void CActivity::Begin(int64_t nActivityId)
{
    CGenericActivity::Begin(nActivityId);
    m_nNodeId = ActivityNodeId();
    m_bStop.store(false);
    std::lock_guard<std::mutex> lock(m_ActivityMutex);
    std::memset(m_szStopText, 0, sizeof(m_szStopText));
}

void CActivity::Stop()
{
    m_bStop.store(true);
    OnStop();
}

void CActivity::KeepStopReason(int nCode, const char* pszText)
{
    std::lock_guard<std::mutex> lock(m_ActivityMutex);
    m_nStopReason = nCode;
    std::memset(m_szStopText, 0, sizeof(m_szStopText));
    if (pszText != nullptr)
        std::strncpy(m_szStopText, pszText, kStopTextMax);
}

void CActivity::StopWithReason(int nCode, const char* pszText)
{
    KeepStopReason(nCode, pszText);
    Stop();
}

void CActivity::OnStop()
{
}

void CActivity::Interrupt()
{
}

int CActivity::GetStopReasonCode()
{
    std::lock_guard<std::mutex> lock(m_ActivityMutex);
    return m_nStopReason;
}

std::string CActivity::GetStopReasonText()
{
    std::lock_guard<std::mutex> lock(m_ActivityMutex);
    return m_szStopText;
}

void CActivity::SetTitle(const std::string& sTitle)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_sTitle = sTitle;
}

void CActivity::GetMonitorInfo(SysMonitorLogList& out)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    CGenericActivity::GetMonitorInfo(out);
}

void CActivity::SetStatus(int nKind)
{
    SetStatusText(nKind, CFixedLocalizedString(kNoStatusText, ""));
}

void CActivity::SetFinalLinePause(std::chrono::milliseconds pause)
{
    g_nFinalLinePauseMs.store(pause.count());
}

void CActivity::SetStatusText(int nKind, const CLocalizedString& text)
{
    const bool bHasText = text.m_nNumber != kNoStatusText;
    std::string sLine;
    if (bHasText) {
        sLine = CutStatusLine(text.m_sText, kStatusLineMax);
    }
    SysMonitorLogList copy;
    {
        std::unique_lock<std::mutex> lock(m_StatusMutex);
        if (nKind == kMonitorKindFinal)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_nFinalLinePauseMs.load()));
        const time_t tNow = time(nullptr);
        if (nKind == kMonitorKindProgress && tNow == m_tLastProgress &&
            (!bHasText || sLine == m_StatusMonitor.m_sText))
            return;
        if (bHasText)
            m_StatusMonitor.m_sText = sLine;
        m_StatusMonitor.m_nElapsed = tNow - m_tStartTime;
        m_StatusMonitor.m_nKind = nKind;
        m_StatusMonitor.m_tTime = tNow;
        if (nKind == kMonitorKindProgress) {
            const std::string& sCurrent = m_StatusMonitor.m_sText;
            if (sCurrent.compare(0, kKeptDetailMax, m_sDetailText, 0, kKeptDetailMax) == 0 ||
                sCurrent.compare(0, kKeptStatusMax, m_sStatusText, 0, kKeptStatusMax) == 0)
                m_StatusMonitor.m_sText.clear();
            m_tLastProgress = tNow;
        } else if (nKind == kMonitorKindStatus && bHasText) {
            m_sStatusText = sLine.substr(0, kKeptStatusMax);
        } else if (nKind == kMonitorKindDetail && bHasText) {
            m_sDetailText = sLine.substr(0, kKeptDetailMax);
        }
        copy = m_StatusMonitor;
    }
    PublishMonitorLog(m_nActivityId, copy);
}

void CActivity::RefreshStatusTexts()
{
    std::string sStatus, sTitle, sDetail;
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        sStatus = m_sStatusText;
        sTitle = m_sTitle;
        sDetail = m_sDetailText;
    }
    if (!sStatus.empty())
        SetStatusText(kMonitorKindStatus, CFixedLocalizedString(sStatus));
    if (!sTitle.empty())
        SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sTitle));
    if (!sDetail.empty())
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDetail));
}
