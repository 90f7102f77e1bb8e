#include "activity/upgrade/autoupgradeactivity.h"

#include <ctime>
#include <utility>

#include "activity/upgrade/fileblocksender.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/clientfilequeue.h"
#include "system/streams/filestream.h"

namespace {

constexpr int32_t kCancelledType = 0x301;
constexpr int32_t kSuccessType = 0x101;
constexpr const char* kClientWord = "Qv-Client";
constexpr int64_t kUpgradeSucceeded = 1;
constexpr int64_t kUpgradeFailed = -1;

}  // namespace

AutoUpgradeActivity::AutoUpgradeActivity(std::shared_ptr<IClientFileQueue> pSession, int64_t nClientId,
                                         int32_t nNodeId, int nClientKind, const std::string& sLoginName,
                                         const std::string& sPackagePath)
    : CClientActivity(nClientKind),
      m_pSession(std::move(pSession)),
      m_nClientID(nClientId),
      m_nNodeId(nNodeId),
      m_sPackagePath(sPackagePath)
{
    SetActivityType(kActivityType);
    const std::string sDescription = g_ResourceReader.getActivityName("AUTO_UPGRADE") + " - " + sPackagePath;
    SetDescription(sDescription.c_str());
    SetOwner(kSystemOwnerId, sLoginName.c_str());
}

AutoUpgradeActivity::~AutoUpgradeActivity() = default;

void AutoUpgradeActivity::Interrupt()
{
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

void AutoUpgradeActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    SendPackage();
    if (IsStopRequested() && m_pSession)
        m_pSession->CloseClientConnection();
    ReportStopReason(g_ResourceReader.getActivityName("AUTO_UPGRADE").c_str());
    SetResultCode(0);
    RecordOutcome();
}

void AutoUpgradeActivity::SendPackage()
{
    CApiError error;
    CQvBinaryFileStream package;
    if (!m_pSession || !package.Open(m_sPackagePath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) {
        SetKeyError(error, kCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kClientWord);
        error.AddErrorText(m_sPackagePath.c_str());
        AddErrorWithText(error, GetClientNumber().c_str(), m_sPackagePath.c_str());
        return;
    }
    const FileBlockReader read = [&package](unsigned char* pBuffer, size_t nSize, CApiError& readError) -> int64_t {
        if (!package.Read(pBuffer, static_cast<uint32_t>(nSize), readError))
            return -1;
        return package.GetLastCount() < 0 ? -1 : package.GetLastCount();
    };
    const FileSendResult result = SendFileInBlocks(*m_pSession, static_cast<double>(package.GetSize()), read,
                                                   [this] { return IsStopRequested(); }, error);
    CApiError closeError;
    package.Close(closeError);

    CApiError outcome;
    if (result.eOutcome == FileSendOutcome::kSent) {
        SetKeyError(outcome, kSuccessType, "QVERR_DOWNLOAD_SUCCESS_INFO", kClientWord);
    } else if (result.eOutcome == FileSendOutcome::kReadFailed) {
        // The read's own error, the package named below.
        outcome = error;
    } else if (result.eOutcome == FileSendOutcome::kNotTaken) {
        // The client's answer (or the lost connection's error) tells why.
        SetKeyError(outcome, kCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kClientWord);
        outcome.AddErrorText(error.m_sText.c_str());
    } else {
        SetKeyError(outcome, kCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kClientWord);
    }
    outcome.AddErrorText(m_sPackagePath.c_str());
    AddErrorWithText(outcome, GetClientNumber().c_str(), m_sPackagePath.c_str());
}

void AutoUpgradeActivity::RecordOutcome()
{
    DBManager::ProcessManagerUser user;
    CApiError ignored;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), ignored);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox_cluster SET last_upgrade=:Now, upgrade_status=:Status "
                    "WHERE box_id=:BoxID AND box_cluster_id=:Node";
    update.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
    update.SetLong(":Status", GetErrorCount() == 0 ? kUpgradeSucceeded : kUpgradeFailed);
    update.SetLong(":BoxID", m_nClientID);
    update.SetLong(":Node", m_nNodeId);
    update.ExecuteSQL(pDatabase);
}
