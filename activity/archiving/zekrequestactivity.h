// CZekRequestActivity (type 139, "ZEKREQUEST"): serves a backup client that
// asks the server to archive chosen files of one of its backup sets, and
// the three services its archiving job (CZekArchivingActivity) calls
// towards the client: the final Complete notice, status refreshes and
// error reports.
//
// The client sends the files it wants archived (RestoreReqFiles, 114) and
// ends with its closing report (Complete, 260).  HandleClientMessage queues
// both; the body turns every listed file into an archive item of the job,
// closes the job's input at Complete, records the client's report and
// answers each message in arrival order.  The body ends when the client's
// link goes or a stop is asked; messages still queued are dropped
// unanswered.
//
// Threads: HandleClientMessage runs on the connection's dispatch thread;
// NotifyClientComplete, RefreshStatus and ReportErrorToClient on the job's
// threads (its body and its file workers); GetQueuedItemCount and
// HandleClientMessage take only the queue mutex.  Lock order: list mutex,
// then queue mutex; the body holds the list mutex while it handles a
// message.  The refresh mutex is a leaf.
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

    void OnStop() override;
    void WakeIO() override;
    // Wakes the body and returns once Run has finished (at once when it
    // never started).
    void Interrupt() override;
    // Its archiving job stopped: with a stop reason above 0 this activity
    // stops too (kStopReasonArchiveLink); a report of any other activity,
    // or of an end without a stop, changes nothing.
    void OnConnectionLost(const std::shared_ptr<CGenericActivity>& pChild, int64_t nReasonCode) override;
    // The queued client messages.
    int64_t GetQueuedItemCount() override;
    // RestoreReqFiles and Complete (which marks the complete-received flag)
    // are queued for the body: kResultQueued.  Any other message: -1 (the
    // dispatcher's).
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // The dispatch result of a message the activity answers itself.
    static constexpr int kResultQueued = 0x600;
    // The body: the set's id for the session row, then each queued message
    // handled and answered until a stop or the client link's end.  A file
    // of RestoreReqFiles becomes the item (the request's directory number
    // and id, the file's entry, its generation, or -1 with the
    // all-generations flag); once Complete arrived no further file is
    // added; a refused item ends that message's files and its error goes
    // into the response and the activity's errors.  Complete closes the
    // job's input and records the client's report.  A stopped body closes
    // the client link; a client that stopped its session with stop value 1
    // stops the job too (reason kStopReasonClientUser).  Then the queued
    // messages are dropped and the job let go (its input closed).
    void Run() override;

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
    std::shared_ptr<CZekArchivingActivity> GetArchivingActivity();
    // Deletes the current and every queued message unanswered, then closes
    // the archiving job's input and lets the job go.  Takes the list mutex,
    // then the queue mutex.
    void DropPendingMessages();

private:
    // One client message waiting for the body.
    struct QueuedMessage {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int32_t nOperation = 0;
    };

    // The client link is up.
    bool IsClientConnected() const;
    // Handles the current message and answers it (list mutex held).
    void HandleCurrent();
    void AddFiles(Abstract_Api_Structure& request, Abstract_Api_Structure& response);

    std::shared_ptr<Api_Manager> m_pClient;
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetNumber;
    // Held by Run for its whole duration.
    std::mutex m_RunMutex;
    // Held while a message is handled; taken before the queue mutex.
    std::mutex m_ListMutex;
    // Guards the message queue and the flags below; wakes the body.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;
    std::list<QueuedMessage> m_Messages;
    // The message in hand (guarded by the list mutex).
    QueuedMessage m_Current;
    const bool m_bAllGenerations;
    bool m_bCompleteReceived = false;
    // Guarded by the list mutex; let go by DropPendingMessages.
    std::shared_ptr<CZekArchivingActivity> m_pArchiving;
    // The job's address, kept to recognise its reports after it was let go.
    const CGenericActivity* m_pArchivingIdentity = nullptr;
    std::mutex m_RefreshMutex;
    time_t m_tLastRefresh;
};
