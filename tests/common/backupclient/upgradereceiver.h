// The backup client's side of the upgrade downloads over a test client
// connection: AutoUpgrade (its version report) and AppUpgrades (the list of
// application packages, and the push of one), each answered; the
// connection's dispatcher (CUpgradeReceiver) keeps every BackupFile and
// BackupFileW request the server sends (operation, flag word, sequence
// number, bytes) and answers those the server waits for: the installer's
// last block (flag 0x80000000) and the application's error and end
// requests (operations 4 and 5).
//
//   auto pReceiver = std::make_shared<backupclient::CUpgradeReceiver>();
//   CTestClient client(pReceiver);
//   ... connect and log in ...
//   backupclient::CUpgradeRequests upgrade(client);
//   auto verdict = upgrade.Report({7, 0, 0, 0}, 1, 0);
//   pReceiver->WaitForEnd(std::chrono::seconds(60));
//   Bytes file = pReceiver->Bytes();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "process/apiservermanager.h"
#include "util/versiontext.h"

class CTestClient;

namespace backupclient {

// One request of a download as it arrived.
struct SUpgradeMessage {
    int32_t nMessageId = 0;   // 104 installer, 480 application
    int nOperation = 0;
    uint32_t nFlags = 0;      // low 32 bits of the flag word (an error's type word on operation 4)
    int64_t nSequence = 0;    // the application's field 8
    size_t nItems = 0;
    size_t nBytes = 0;
    std::string sText;        // an error request's text
};

// Any thread.
class CUpgradeReceiver : public Api_Server_Manager {
public:
    CUpgradeReceiver();
    ~CUpgradeReceiver() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // False: the installer's last block is kept but never answered.
    void SetAnswerLastBlock(bool bAnswer);
    // Forgets what came.
    void Clear();
    std::vector<SUpgradeMessage> Messages();
    // The data bytes of every request kept since the last Clear, in order.
    Bytes Data();
    // Waits until the end of a download came (a request with the last-block
    // flag, an end or an error request) or n requests came; false at the
    // deadline.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    bool WaitForCount(size_t n, std::chrono::milliseconds timeout);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<SUpgradeMessage> m_Messages;
    Bytes m_Data;
    bool m_bEnded = false;
    bool m_bAnswerLast = true;
};

// The client's upgrade requests, each sent and waited for.
class CUpgradeRequests {
public:
    explicit CUpgradeRequests(CTestClient& client) : m_Client(client) {}

    // AutoUpgrade with the version, platform code and report flag.
    std::unique_ptr<AutoUpgrade_Response_Msg> Report(const QvVersionNumbers& version, int32_t nPlatform,
                                                     int32_t nReportFlag);
    // AppUpgrades: operation 0 (the names listed), operation 1 (the name).
    std::unique_ptr<AppUpgrades_Response_Msg> List();
    std::unique_ptr<AppUpgrades_Response_Msg> Push(const std::string& sName);

private:
    CTestClient& m_Client;
};

}  // namespace backupclient
