#include "activity/maintenance/emptytrashactivity.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

#include "activity/maintenance/lefttmpfiles.h"
#include "activity/common/startparameters.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/datetime.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kErrorType = 0x301;

}  // namespace

CEmptyTrash::CEmptyTrash(extendfs::CStorageLocation* pLocation, int32_t nPara2, int32_t nOptions,
                         const std::string& sTrigger, time_t tNow)
    : CGenericSystemActivity(kActivityType),
      m_pLocation(pLocation),
      m_nLocationId(pLocation->GetId()),
      m_nPara2(nPara2),
      m_nOptions(nOptions),
      m_sTrigger(sTrigger),
      m_sTmpPath(pLocation->GetTmpPath()),
      m_sTrashPath(pLocation->GetTrashPath()),
      m_Pool(*this)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    // The location's root is the activity's title (status kind 3), and the
    // monitor record is its own status block: the figures travel with the
    // status lines.
    SetTitle(pLocation->GetRootPath());
    m_pMonitor = &m_StatusMonitor;
    if (tNow == 0)
        tNow = time(nullptr);
    const int64_t nDays = nOptions < 0 ? 0 : nOptions;
    m_tCutOff = static_cast<time_t>(GetPeriodBoundary(PeriodUnitDay, true, tNow - nDays * 86400));
    m_tTempCutOff = static_cast<time_t>(GetPeriodBoundary(PeriodUnitDay, true, tNow - kTempDays * 86400));
    const CTranslatedLocalizedString description("DESC_EMPTY_FILES_DESCRIPTION", CFormattableData(nDays),
                                                 CFormattableData(pLocation->GetRootPath()),
                                                 CFormattableData(sTrigger));
    SetDescription(description.m_sText.c_str());
}

int64_t CEmptyTrash::GetDeletedFiles()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_nDeletedFiles;
}

double CEmptyTrash::GetDeletedBytes()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_dDeletedBytes;
}

int64_t CEmptyTrash::GetQueuedItemCount()
{
    return static_cast<int64_t>(m_Pool.QueuedCount());
}

void CEmptyTrash::OnStop()
{
    m_Pool.WakeAll();
}

void CEmptyTrash::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

void CEmptyTrash::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = g_ResourceReader.getActivityName("EMPTY_TRASH");
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));
    m_Pool.Queue(TrashStart());
    m_Pool.RunWorkers(
        m_nPara2, [this](const std::string& sPath) { ProcessTrashDirectory(sPath); },
        [this] { CleanTempDirectory(); }, "../../activity/emptytrashactivity", __LINE__);
    {
        std::lock_guard<std::mutex> progress(m_ProgressMutex);
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_pMonitor->m_nValue1 = m_nDeletedFiles;
        m_pMonitor->m_dCounter1 = static_cast<double>(static_cast<int64_t>(m_dDeletedBytes));
    }
    UpdateMonitorCounters();
    SetResultCode(GetErrorCount());
    ReportStopReason(sName.c_str());
}

std::string CEmptyTrash::TrashStart() const
{
    std::string sTrash = m_sTrashPath;
    while (sTrash.size() > 1 && sTrash.back() == '/')
        sTrash.pop_back();
    return sTrash;
}

bool CEmptyTrash::TrashTime(const std::string& sPath, time_t& tDeleted)
{
    // The suffix belongs to the file's own name, never to a directory's.
    const size_t nDot = sPath.rfind('.');
    const size_t nSlash = sPath.rfind('/');
    if (nDot == std::string::npos || (nSlash != std::string::npos && nSlash > nDot))
        return false;
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
    if (std::sscanf(sPath.c_str() + nDot, ".DEL_%4d%2d%2d%2d%2d%2d", &nYear, &nMonth, &nDay, &nHour, &nMinute,
                    &nSecond) != 6 ||
        nYear < 1900)
        return false;
    struct tm local {};
    local.tm_year = nYear - 1900;
    local.tm_mon = nMonth - 1;
    local.tm_mday = nDay;
    local.tm_hour = nHour;
    local.tm_min = nMinute;
    local.tm_sec = nSecond;
    local.tm_isdst = -1;
    tDeleted = QV_mktime(&local);
    return true;
}

bool CEmptyTrash::CheckLength(const std::string& sPath)
{
    if (sPath.size() <= kWalkPathMax)
        return true;
    CApiError error;
    SetKeyError(error, kErrorType, "QVERR_STORED_PATH_TOO_LONG", sPath);
    AddError(error);
    return false;
}

void CEmptyTrash::ProcessTrashDirectory(const std::string& sPath)
{
    CWalkDirectory directory;
    CApiError error;
    // A trash that cannot be listed (or is not there) is passed over.  The
    // trash directory itself may be a link (to a mounted volume).
    if (directory.Open(sPath, error, sPath == TrashStart())) {
        std::string sName;
        while (!IsStopRequested() && directory.Next(sName, error)) {
            const std::string sFull = WalkEntryPath(sPath, sName);
            if (!CheckLength(sFull))
                continue;
            WalkEntryKind eKind;
            int64_t nSize = 0, nChange = 0;
            if (!WalkStat(sFull, eKind, nSize, nChange, error)) {
                AddError(error);
                continue;
            }
            if (eKind == WalkEntryKind::Directory) {
                m_Pool.Queue(sFull);
                continue;
            }
            time_t tDeleted = 0;
            if (eKind != WalkEntryKind::File || !TrashTime(sFull, tDeleted) || tDeleted >= m_tCutOff)
                continue;
            CApiError deleteError;
            if (!platformfs::FileDelete(sFull.c_str(), deleteError)) {
                AddError(deleteError);
                continue;
            }
            m_pLocation->RemoveFromTrash(nSize, 1);
            AddProgress(sFull, 1, nSize);
        }
        directory.Close();
    }
    // Only an empty directory goes; any failure leaves it.
    CApiError removeError;
    platformfs::DirectoryRemove(sPath.c_str(), removeError);
}

void CEmptyTrash::CleanTempDirectory()
{
    std::string sTemp = m_sTmpPath;
    while (sTemp.size() > 1 && sTemp.back() == '/')
        sTemp.pop_back();
    // The temporary files of uploads and replicated files that resume
    // later stay, whatever their age; without the rows nothing goes.
    std::set<std::string> resumed;
    CApiError error;
    if (!ReadResumedTempNames(resumed, error)) {
        AddError(error);
        return;
    }
    CWalkDirectory directory;
    if (!directory.Open(sTemp, error, true))
        return;
    std::string sName;
    while (!IsStopRequested() && directory.Next(sName, error)) {
        if (resumed.count(sName) != 0)
            continue;
        const std::string sFull = WalkEntryPath(sTemp, sName);
        if (!CheckLength(sFull))
            continue;
        WalkEntryKind eKind;
        int64_t nSize = 0, nChange = 0;
        if (!WalkStat(sFull, eKind, nSize, nChange, error)) {
            AddError(error);
            continue;
        }
        if (eKind != WalkEntryKind::File || nChange >= static_cast<int64_t>(m_tTempCutOff))
            continue;
        CApiError deleteError;
        if (!platformfs::FileDelete(sFull.c_str(), deleteError)) {
            AddError(deleteError);
            continue;
        }
        m_pLocation->UpdateData(-nSize, -1);
        AddProgress(sFull, 1, nSize);
    }
}

void CEmptyTrash::AddProgress(const std::string& sPath, int64_t nFiles, int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    m_nDeletedFiles += nFiles;
    m_dDeletedBytes += static_cast<double>(nBytes);
    const time_t tNow = time(nullptr);
    if (tNow == m_tLastReport)
        return;
    m_tLastReport = tNow;
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_pMonitor->m_nValue1 = m_nDeletedFiles;
        m_pMonitor->m_dCounter1 = static_cast<double>(static_cast<int64_t>(m_dDeletedBytes));
    }
    SetStatusText(4, CFixedLocalizedString(sPath));
}

std::string ScheduleTriggerText(int64_t nDetailId)
{
    // The id as written, never grouped like an amount.
    return CTranslatedLocalizedString("RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_SCHEDULE",
                                      CFormattableData(std::to_string(nDetailId).c_str()))
        .m_sText;
}

std::shared_ptr<CEmptyTrash> MakeEmptyTrash(int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                                            const std::string& sTrigger, CApiError& error)
{
    // Locations are only ever added while the server runs, so the record
    // outlives the activity.
    extendfs::CStorageLocation* pLocation = g_sPathManager.GetExtendFS()->FindLocation(nLocationId, error);
    if (pLocation == nullptr)
        return nullptr;
    return std::make_shared<CEmptyTrash>(pLocation, nPara2, nOptions, sTrigger);
}

bool StartEmptyTrashActivity(CActivityManager& manager, int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                             const std::string& sTrigger, CApiError& error, std::shared_ptr<CEmptyTrash>* pOut)
{
    std::shared_ptr<CEmptyTrash> pActivity = MakeEmptyTrash(nLocationId, nPara2, nOptions, sTrigger, error);
    if (!pActivity)
        return false;
    if (!manager.StartActivity(pActivity, error))
        return false;
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}

bool ParseEmptyTrashParameters(const std::string& sText, int64_t& nDetailId, int64_t& nLocationId, int32_t& nPara2,
                               int32_t& nOptions)
{
    std::vector<int64_t> numbers;
    if (!ParseStartParameters(sText, 4, numbers))
        return false;
    for (size_t n = 2; n < 4; ++n)
        if (numbers[n] < std::numeric_limits<int32_t>::min() || numbers[n] > std::numeric_limits<int32_t>::max())
            return false;
    nDetailId = numbers[0];
    nLocationId = numbers[1];
    nPara2 = static_cast<int32_t>(numbers[2]);
    nOptions = static_cast<int32_t>(numbers[3]);
    return true;
}

std::string FormatEmptyTrashParameters(int64_t nDetailId, int64_t nLocationId, int32_t nPara2, int32_t nOptions)
{
    char szText[96];
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId32 ":%" PRId32, nDetailId, nLocationId,
                  nPara2, nOptions);
    return szText;
}

std::shared_ptr<CGenericActivity> MakeRemoteEmptyTrash(const std::string& sParameters, CApiError& error)
{
    int64_t nDetailId = 0, nLocationId = 0;
    int32_t nPara2 = 0, nOptions = 0;
    if (!ParseEmptyTrashParameters(sParameters, nDetailId, nLocationId, nPara2, nOptions))
        return nullptr;
    return MakeEmptyTrash(nLocationId, nPara2, nOptions, ScheduleTriggerText(nDetailId), error);
}
