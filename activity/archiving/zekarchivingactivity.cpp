#include "activity/archiving/zekarchivingactivity.h"

#include <string>
#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/browse/dirview.h"
#include "system/links/zekarchiverconnection.h"

namespace zekarchiving {
namespace {
constexpr int32_t kArchivingErrorType = 0x301;
}  // namespace
}  // namespace zekarchiving

CZekArchivingActivity::CZekArchivingActivity(int64_t /*nAccountId*/, int64_t /*nClientId*/, int64_t nSetId,
                                             const std::string& /*sLabel*/, int64_t /*nOptions*/,
                                             const std::string& sOwnerName)
    : CGenericSystemActivity(kActivityType), m_tLastWork(std::time(nullptr))
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, sOwnerName.c_str());
    SetBackupSet(nSetId);
}

CZekArchivingActivity::~CZekArchivingActivity() = default;

void CZekArchivingActivity::Run()
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return IsStopRequested(); });
        m_bFinished = true;
        m_Changed.notify_all();
    }
    SetResultCode(0);
    ParentCallback parent;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        parent = m_Parent;
    }
    if (parent)
        parent(*this, GetStopReasonCode());
}

void CZekArchivingActivity::OnStop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Changed.notify_all();
}

void CZekArchivingActivity::AttachParent(ParentCallback parent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parent = std::move(parent);
}

bool CZekArchivingActivity::AddItem(const std::shared_ptr<CFileStore>& /*pStore*/, const ZekArchiveItem& /*item*/,
                                    CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_tLastWork = std::time(nullptr);
    }
    // The job's exchanges with the archiving server are not built yet: no
    // link is opened for an item that could not be sent.
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
    return false;
}

bool CZekArchivingActivity::ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item,
                                        CApiError& error)
{
    // Without a link nothing is queued, so there is nothing to wait for: the
    // item's refusal is the file's failure.
    CApiError cause;
    if (AddItem(pStore, item, cause))
        return true;
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ARCHIVING_OF_FILE_FAILED",
                std::to_string(item.nDirectoryId), std::to_string(item.nFileId));
    if (!cause.m_sText.empty())
        error.AddErrorText(cause.m_sText.c_str());
    return false;
}

int64_t CZekArchivingActivity::GetJobId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nJobId;
}

void CZekArchivingActivity::CheckIdle()
{
    bool bIdle = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        bIdle = std::time(nullptr) - m_tLastWork >= kIdleSeconds;
    }
    if (bIdle)
        StopWithReason(0, nullptr);
}

bool CZekArchivingActivity::WaitForCompletion(CApiError& /*error*/)
{
    return true;   // nothing is ever queued without a link
}

bool CZekArchivingActivity::IsFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bFinished;
}

bool CZekArchivingActivity::IsArchiverConnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pConnection && m_pConnection->IsConnected();
}

std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivity(int64_t /*nAccountId*/, int64_t /*nClientId*/,
                                                                  int64_t /*nSetId*/, const std::string& /*sLabel*/,
                                                                  int64_t /*nOptions*/,
                                                                  const std::string& /*sOwnerName*/, int /*nFlag*/,
                                                                  CApiError& error)
{
    // Archiving needs the link to the archiving server, which this server
    // does not have: no client may archive.
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
    return nullptr;
}

bool StartZekArchivingActivity(const std::shared_ptr<CZekArchivingActivity>& /*pActivity*/, CApiError& error)
{
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
    return false;
}

bool QueueZekArchiveSelection(CZekArchivingActivity& activity, const CBSDirView& view,
                              const std::vector<ZekArchiveSelection>& selection, CApiError& error)
{
    for (const ZekArchiveSelection& entry : selection) {
        const CBSDirView* pNode = CBSDirView::FindPath(&view, entry.sPath);
        if (pNode == nullptr) {
            CApiError missing;
            SetKeyError(missing, zekarchiving::kArchivingErrorType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            missing.AddErrorText(entry.sPath.c_str());
            activity.AddError(missing);
            continue;
        }
        ZekArchiveItem item;
        item.nApplicationId = pNode->m_nApplicationId;
        item.nDirectoryId = pNode->m_nEntryId;
        item.nFileId = entry.nSelector;
        if (!activity.AddItem(nullptr, item, error))
            return false;
    }
    return activity.WaitForCompletion(error);
}
