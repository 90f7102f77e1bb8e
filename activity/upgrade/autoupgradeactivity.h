// The client installer download ("AUTO_UPGRADE", type 136): sends one
// upgrade package from the server's upgrade directory to the backup client
// over the client's own connection, as BackupFile requests through the
// session's file queue (fileblocksender.h), then records for the client's
// node whether the package reached it (qvbox_cluster.last_upgrade, now, and
// upgrade_status: 1 when the activity recorded no error, else -1).
//
// The outcome is one message of the activity, the package path appended:
// "QVERR_DOWNLOAD_SUCCESS_INFO" (information, 0x101) when every block was
// handed to the connection and the client answered the last one without an
// error (an empty package sends nothing and succeeds); otherwise
// "RODOZIRIZ_DOWNLOAD_CANCELED_INF" (0x301): the package cannot be opened, a
// stop was asked for, the connection went down, or the last block's answer
// carried an error (its text appended) or did not come within
// ClientAnswerWait() (clientanswerwait.h; "QVERR_CLIENT_ANSWER_TIMEOUT"
// appended).  A failed read is reported as the read's own error, the
// package path appended.  A stopped download closes the connection.
//
// Started by the client's upgrade check (serv/clnt/upgradecheck.h).
//
// Threads: Run on the activity's own thread holds m_RunMutex throughout;
// Interrupt waits on it, so it returns once Run has (the wait for the last
// block's answer ends with the answer, the connection or the answer wait).
// The client's answers to the posted requests do not reach the activity
// (the inherited HandleClientMessage takes nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/clientactivity.h"

class IClientFileQueue;

class AutoUpgradeActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 136;

    // pSession: the client's session (held until the activity goes);
    // nClientId, nNodeId: the row of qvbox_cluster the outcome goes to;
    // nClientKind: the session type; sLoginName: the owner's client number.
    AutoUpgradeActivity(std::shared_ptr<IClientFileQueue> pSession, int64_t nClientId, int32_t nNodeId,
                        int nClientKind, const std::string& sLoginName, const std::string& sPackagePath);
    ~AutoUpgradeActivity() override;

    void Run() override;
    // The body's waits are the file queue's: nothing to wake here.
    void WakeIO() override {}
    void OnStop() override { WakeIO(); }
    // Returns once Run has returned.  Never from Run's own thread.
    void Interrupt() override;

    const std::string& GetPackagePath() const { return m_sPackagePath; }

private:
    // The transfer; its outcome is recorded as the activity's message.
    void SendPackage();
    void RecordOutcome();

    // The run lock (see "Threads" above).
    std::mutex m_RunMutex;
    const std::shared_ptr<IClientFileQueue> m_pSession;
    const int64_t m_nClientID;
    const int32_t m_nNodeId;
    const std::string m_sPackagePath;
};
