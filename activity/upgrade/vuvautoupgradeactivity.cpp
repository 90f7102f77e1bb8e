#include "activity/upgrade/vuvautoupgradeactivity.h"

#include <string.h>

#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/streams/filestream.h"
#include "vuv/vuvlink.h"

namespace vuvautoupgrade {
namespace {

constexpr int32_t kVuvCancelledType = 0x301;
constexpr int32_t kVuvSuccessType = 0x101;
constexpr const char* kRemoteWord = "Remote Qv-VUV";

// Reads exactly nBytes (a regular file may answer a read with fewer);
// false with the read's error, or "RODOZIRIZ_DOWNLOAD_CANCELED_INF" when the
// file ends before them.
bool ReadChunk(CQvBinaryFileStream& package, char* pBuffer, size_t nBytes, CApiError& error)
{
    size_t nDone = 0;
    while (nDone < nBytes) {
        if (!package.Read(pBuffer + nDone, static_cast<uint32_t>(nBytes - nDone), error))
            return false;
        if (package.GetLastCount() <= 0) {
            SetKeyError(error, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
            return false;
        }
        nDone += static_cast<size_t>(package.GetLastCount());
    }
    return true;
}

}  // namespace
}  // namespace vuvautoupgrade

using namespace vuvautoupgrade;

VUVAutoUpgradeActivity::VUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                               const std::string& sPackage, int32_t nPackageKind)
    : CGenericSystemActivity(kActivityType),
      m_sAddress(sAddress),
      m_nPort(nPort),
      m_sPackage(sPackage),
      m_nPackageKind(nPackageKind)
{
    SetActivityType(kActivityType);
    const std::string sDescription = g_ResourceReader.getActivityName("AUTO_UPGRADE") + " - " + sPackage;
    SetDescription(sDescription.c_str());
}

VUVAutoUpgradeActivity::~VUVAutoUpgradeActivity() = default;

void VUVAutoUpgradeActivity::Interrupt()
{
    std::lock_guard<std::mutex> wait(m_UploadMutex);
}

void VUVAutoUpgradeActivity::Run()
{
    m_pLink = std::make_shared<VUVConnection>();
    CApiError error;
    if (!m_pLink->Connect(m_sAddress, m_nPort, error, true)) {
        LogMessage(2, 1, error.m_nNumber, error.m_sText.c_str(), nullptr, nullptr);
        return;
    }
    std::lock_guard<std::mutex> upload(m_UploadMutex);
    CApiError outcome;
    UploadPackage(outcome);
    outcome.AddErrorText(m_sPackage.c_str());
    AddErrorWithText(outcome, GetClientNumber().c_str(), "");
    if (IsStopRequested())
        m_pLink->Close();
    ReportStopReason(g_ResourceReader.getActivityName("AUTO_UPGRADE").c_str());
    SetResultCode(GetErrorCount());
}

void VUVAutoUpgradeActivity::UploadPackage(CApiError& outcome)
{
    CQvBinaryFileStream package;
    CApiError error;
    if (!package.Open(m_sPackage.c_str(), CQvBinaryFileStream::OPEN_READ, error) || package.GetSize() < 0) {
        SetKeyError(outcome, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
        return;
    }
    const std::vector<VUVUpgradeStep> steps = VUVUpgradeSteps(static_cast<uint64_t>(package.GetSize()));
    bool bCancelled = false;
    for (const VUVUpgradeStep& step : steps) {
        if (!m_pLink->IsConnected() || IsStopRequested()) {
            bCancelled = true;
            break;
        }
        auto pRequest = std::make_unique<VUVUpgrade_Request_Msg>();
        pRequest->m_Header.m_nPackageKind = m_nPackageKind;
        if (step.nBytes > 0) {
            VUVUpgradeList& chunk = pRequest->m_Items.emplace_back();
            if (!ReadChunk(package, chunk.m_bufData, step.nBytes, error)) {
                outcome = error;
                package.Close(error);
                return;
            }
            chunk.m_nDataLen = static_cast<int32_t>(step.nBytes);
        }
        m_pLink->PostRequest(std::move(pRequest), step.nOperation);
    }
    // Posted chunks wait in the link's send queue, and the link is closed
    // hard when the activity goes: one answered KeepAlive behind them shows
    // that the server has read every chunk before the upload counts as done.
    if (!bCancelled) {
        KeepAlive_Request_Msg ping;
        KeepAlive_Response_Msg pong;
        if (!m_pLink->SendRequest(ping, pong, 0))
            bCancelled = true;
    }
    CApiError closeError;
    package.Close(closeError);
    if (bCancelled)
        SetKeyError(outcome, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
    else
        SetKeyError(outcome, kVuvSuccessType, "QVERR_DOWNLOAD_SUCCESS_INFO", kRemoteWord);
}

std::shared_ptr<CGenericActivity> MakeVUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                                             const std::string& sPackage, int32_t nPackageKind)
{
    return std::make_shared<VUVAutoUpgradeActivity>(sAddress, nPort, sPackage, nPackageKind);
}
