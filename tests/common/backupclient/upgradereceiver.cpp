#include "common/backupclient/upgradereceiver.h"

#include <algorithm>

#include "api/apimanager.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/filetransferrecords.h"

namespace backupclient {

namespace {

constexpr int kEndOperation = 5;
constexpr int kErrorOperation = 4;

template <class L>
void AppendBlocks(Abstract_Api_Structure* pRequest, SUpgradeMessage& message, Bytes& data)
{
    const auto* pItems = MessageItems<L>(pRequest);
    if (pItems == nullptr)
        return;
    message.nItems = pItems->size();
    for (const L& item : *pItems) {
        const size_t n = static_cast<size_t>(std::clamp<int32_t>(item.m_nDataLength, 0, kMaxFileBlock));
        data.insert(data.end(), item.m_Data, item.m_Data + n);
        message.nBytes += n;
    }
}

}  // namespace

CUpgradeReceiver::CUpgradeReceiver() : Api_Server_Manager(nullptr) {}

CUpgradeReceiver::~CUpgradeReceiver()
{
    WaitForActiveCalls();
}

int CUpgradeReceiver::Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*,
                               int nOperation)
{
    SUpgradeMessage message;
    message.nMessageId = pRequest->m_nMessageId;
    message.nOperation = nOperation;
    bool bAnswer = false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (const BackupFileReq* pHeader = MessageHeader<BackupFileReq>(pRequest)) {
        message.nFlags = static_cast<uint32_t>(pHeader->m_nFlagWord);
        AppendBlocks<BackupFileList>(pRequest, message, m_Data);
        const bool bLast = (pHeader->m_nFlagWord & kLastFileBlock) != 0;
        bAnswer = bLast && m_bAnswerLast;
        m_bEnded = m_bEnded || bLast;
    } else if (const BackupFileWReq* pWHeader = MessageHeader<BackupFileWReq>(pRequest)) {
        message.nFlags = static_cast<uint32_t>(pWHeader->m_nFlagWord);
        message.nSequence = pWHeader->m_nField7;
        message.sText = pWHeader->m_sFileName;
        AppendBlocks<BackupFileWList>(pRequest, message, m_Data);
        bAnswer = nOperation == kEndOperation || nOperation == kErrorOperation;
        m_bEnded = m_bEnded || bAnswer;
    } else {
        return API_DISPATCH_NO_SEND;
    }
    m_Messages.push_back(message);
    m_Changed.notify_all();
    return bAnswer ? 0 : API_DISPATCH_NO_SEND;
}

void CUpgradeReceiver::SetAnswerLastBlock(bool bAnswer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bAnswerLast = bAnswer;
}

void CUpgradeReceiver::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Messages.clear();
    m_Data.clear();
    m_bEnded = false;
}

std::vector<SUpgradeMessage> CUpgradeReceiver::Messages()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Messages;
}

Bytes CUpgradeReceiver::Data()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Data;
}

bool CUpgradeReceiver::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_bEnded; });
}

bool CUpgradeReceiver::WaitForCount(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_Messages.size() >= n; });
}

std::unique_ptr<AutoUpgrade_Response_Msg> CUpgradeRequests::Report(const QvVersionNumbers& version,
                                                                    int32_t nPlatform, int32_t nReportFlag)
{
    AutoUpgrade_Request_Msg request;
    request.m_Header.m_nVersion1 = version[0];
    request.m_Header.m_nVersion2 = version[1];
    request.m_Header.m_nVersion3 = version[2];
    request.m_Header.m_nVersion4 = version[3];
    request.m_Header.m_nClientType = nPlatform;
    request.m_Header.m_nReportFlag = nReportFlag;
    return m_Client.Call<AutoUpgrade_Response_Msg>(request, 0);
}

std::unique_ptr<AppUpgrades_Response_Msg> CUpgradeRequests::List()
{
    AppUpgrades_Request_Msg request;
    return m_Client.Call<AppUpgrades_Response_Msg>(request, kAppUpgradesOpList);
}

std::unique_ptr<AppUpgrades_Response_Msg> CUpgradeRequests::Push(const std::string& sName)
{
    AppUpgrades_Request_Msg request;
    request.m_Header.m_sPackageName = sName;
    return m_Client.Call<AppUpgrades_Response_Msg>(request, kAppUpgradesOpPush);
}


}  // namespace backupclient
