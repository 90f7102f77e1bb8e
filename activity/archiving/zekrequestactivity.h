// CZekRequestActivity (type 139, "ZEKREQUEST"): serves a backup client that
// asks the server to archive chosen files of one of its backup sets, and
// the three services its archiving job (CZekArchivingActivity) calls
// towards the client: the final Complete notice, status refreshes and
// error reports.
//
// The handling of the client's messages and the body come with the client
// request handler; until then HandleClientMessage takes nothing and Run
// waits only for a stop.
//
// Threads: NotifyClientComplete, RefreshStatus and ReportErrorToClient run
// on the job's threads (its body and its file workers); GetQueuedItemCount
// takes only the queue mutex.  The queue mutex and the refresh mutex are
// leaves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CZekArchivingActivity;

class CZekRequestActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 139;
    // The owner id of a client's request (SetOwner).
    static constexpr int64_t kClientOwnerId = 100;
    // The status kind a refresh sends.
    static constexpr int kRefreshStatusKind = 5;

    // The text is the activity name of "ZEKREQUEST", " - " and sNameSuffix;
    // the owner is (kClientOwnerId, sClientName); the account and client ids
    // are the client session's.
    CZekRequestActivity(const std::string& sNameSuffix, int64_t nAccountId, int64_t nClientId,
                        const std::string& sClientName, int64_t nSetId, bool bAllGenerations,
                        std::shared_ptr<CZekArchivingActivity> pArchiving, std::shared_ptr<Api_Manager> pClient);
    ~CZekRequestActivity() override;

    void Run() override;
    void OnStop() override;
    void WakeIO() override;
    // After a stop: returns once Run has finished (at once when it never
    // started).  Without a stop it returns at once, since the body runs
    // until one.
    void Interrupt() override;
    // Its archiving job stopped: with a stop reason above 0 this activity
    // stops too (kStopReasonArchiveLink); a report of any other activity,
    // or of an end without a stop, changes nothing.
    void OnConnectionLost(const std::shared_ptr<CGenericActivity>& pChild, int64_t nReasonCode) override;
    // The queued client messages.
    int64_t GetQueuedItemCount() override;

    // Posts an empty Complete request (260, version 5, operation 0) to the
    // client without waiting, when its link is connected; else nothing.
    void NotifyClientComplete();
    // Re-sends the status (kind kRefreshStatusKind) when the last refresh
    // was before t (0: now), and remembers t: at most once a second however
    // often the workers call.
    void RefreshStatus(time_t t);
    // Shows the error in the client's log (SendErrorReport on its link).
    void ReportErrorToClient(const CApiError& error);

    int64_t GetAccountId() const { return m_nAccountId; }
    int64_t GetClientId() const { return m_nClientId; }
    bool IsAllGenerations() const { return m_bAllGenerations; }
    // The client sent its Complete: no further file is added.
    bool IsCompleteReceived();
    std::shared_ptr<CZekArchivingActivity> GetArchivingActivity() const { return m_pArchiving; }

private:
    // One client message waiting for the body.
    struct QueuedMessage {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int32_t nOperation = 0;
    };

    std::shared_ptr<Api_Manager> m_pClient;
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    // Held by Run for its whole duration.
    std::mutex m_RunMutex;
    // Guards the message queue and the flags below; wakes the body.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;
    std::list<QueuedMessage> m_Messages;
    QueuedMessage m_Current;
    const bool m_bAllGenerations;
    bool m_bCompleteReceived = false;
    bool m_bWake = false;
    const std::shared_ptr<CZekArchivingActivity> m_pArchiving;
    std::mutex m_RefreshMutex;
    time_t m_tLastRefresh;
};
