// The application package download ("APP_AUTO_UPGRADE", type 151): sends
// one add-on package from the server's upgrade directory to the backup
// client over the client's own connection as BackupFileW requests (480,
// version 4), then an end request that the client must answer.  Nothing is
// written to the system database.
//
// The package is read 8192 bytes at a time; each read becomes one data
// request (pieces of at most kMaxAppPiece bytes) with one block item, posted
// through the session's file queue without waiting: operation 2 for the
// first, 0 for the others.  Every request but an error carries the next
// sequence number (header field m_nField7, from 0).  The end request
// (operation 5, no items) follows the last data, and also a lost
// connection or a stop: an empty package sends only the end request, with
// sequence 0.  A package that cannot be opened or read sends one error
// request instead of the end (operation 4, no items, no sequence: the
// error's type word in m_nFlagWord, its number in m_dErrorNumber, its text,
// which ends with the package path, in m_sFileName), counts the error and
// stops the activity (reason 3), which closes the connection.  Error and end
// requests wait for the client's answer, whose content is not examined, at
// most ClientAnswerWait() (clientanswerwait.h): an answer that does not
// come in time is an error of the activity ("QVERR_CLIENT_ANSWER_TIMEOUT"),
// which then ends.
//
// Started by the AppUpgrades request (serv/clnt/appupgrades.h).
//
// Threads: Run on the activity's own thread holds m_RunMutex throughout;
// Interrupt waits on it, so it returns once Run has.  OnStop (any thread)
// closes the connection, which also ends a wait for an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/clientactivity.h"

class IClientFileQueue;

class CApplicationAutoUpgradeActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 151;
    static constexpr size_t kReadSize = 8192;
    static constexpr size_t kMaxAppPiece = 16736;

    // pSession: the client's session (held until the activity goes);
    // nClientKind: the session type; sLoginName: the owner's client number.
    CApplicationAutoUpgradeActivity(const std::string& sPackagePath, int64_t nAccountId, int64_t nClientId,
                                    std::shared_ptr<IClientFileQueue> pSession, int nClientKind,
                                    const std::string& sLoginName);
    ~CApplicationAutoUpgradeActivity() override;

    void Run() override;
    void WakeIO() override {}
    void OnStop() override;
    // Returns once Run has returned.  Never from Run's own thread.
    void Interrupt() override;

    const std::string& GetPackagePath() const { return m_sPackagePath; }
    int64_t GetAccountId() const { return m_nAccountID; }

private:
    void SendError(const CApiError& error);
    void SendData(const unsigned char* pBytes, size_t nCount);
    void SendEnd();

    const std::shared_ptr<IClientFileQueue> m_pSession;
    // The run lock (see "Threads" above).
    std::mutex m_RunMutex;
    const std::string m_sPackagePath;
    bool m_bFirstBlock = true;
    int64_t m_nSequence = 0;
    const int64_t m_nAccountID;
};
