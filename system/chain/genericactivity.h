// The base of every activity: a long piece of server work with an activity
// id, a type, an owner, counted errors and warnings (each one an event_log
// row), a last error and a monitor record.  The chain below it:
//
//   CGenericActivity        ids, counters, errors, the queue the body runs in
//     CActivity             stop protocol, totals, status lines (activity.h)
//       CGenericSystemActivity   session row in connection_log (systemactivity.h)
//         CClientActivity   work driven by one client connection (clientactivity.h)
//
// A proxy of an activity that runs on another node of a cluster derives
// from CGenericActivity directly.  Activities are always held by
// std::shared_ptr: the activity manager, the thread that runs the body and
// the creator each hold one.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/records/monitorrecords.h"
#include "system/streams/stoppable.h"
#include "util/runfunctionsqueue.h"

class Api_Manager;
class CLocalizedString;

// The owner id of the server's own activities (SetOwner).
constexpr int64_t kSystemOwnerId = 100;

// One registered activity as the activity manager lists it.
struct ActivityInfo {
    int64_t m_nActivityId = 0;
    bool m_bIsLocal = false;
    int32_t m_nTypeIndex = 0;      // activity type - 100
    int32_t m_nActivityType = 0;
    int32_t m_nStopState = 0;      // 1: stop requested (always 1 for a remote one)
    int64_t m_nStartTime = 0;
    char m_szDescription[256] = {};
    int64_t m_nOwnerId = 0;
    char m_szClientNumber[256] = {};
    int64_t m_nQueuedItems = 0;
    int64_t m_nQueuedBytes = 0;
    int64_t m_nNodeId = 0;
    int32_t m_nSubType = 0;
    int64_t m_nGroupId = 0;        // the replication group of a replication send, else 0
};

class CGenericActivity : public IStoppableErrorHolder, public CRunFunctionsQueue {
public:
    // nConstructionType: the session type of a client connection, or the
    // activity's own type id.  The start time is now.
    explicit CGenericActivity(int nConstructionType);
    ~CGenericActivity() override;
    CGenericActivity(const CGenericActivity&) = delete;
    CGenericActivity& operator=(const CGenericActivity&) = delete;

    // Keeps a copy as the last error, counts severity 2 as a warning and 3
    // as an error, writes one event_log row (type severity - 1, category the
    // low byte, user the client number, ex_long the activity id) and, for
    // an error, calls OnError.  Any thread.
    void AddError(const CApiError& error) override;

    virtual void OpenSessionLog() = 0;
    virtual void CloseSessionLog() = 0;
    // Stores the backup set id (0: none).
    virtual void SetBackupSet(int64_t nSetId);
    // The key HasActivityForOwner compares; -1 for every activity here.
    // Called under the manager's registry mutex: must take no lock of it.
    virtual int64_t GetMatchKey();
    // True for an activity of this process.  Called under the manager's
    // registry mutex: must take no lock of it.
    virtual bool IsLocal() = 0;
    // Stops with reason 18 and the text, then interrupts when bInterrupt.
    // Called when the director displaces a lock the activity holds
    // (lockholders.h) and for a stop asked by another node; an activity that
    // can give up only the set in hand overrides it as a stop request
    // without the stop flag.
    virtual void Abort(const char* pszText, bool bInterrupt) = 0;
    // SetStatusText(kind) without a text.
    virtual void SetStatus(int nKind) = 0;
    // Records and publishes one status line (kinds of monitorrecords.h).
    virtual void SetStatusText(int nKind, const CLocalizedString& text) = 0;
    // Publishes the kept status, title and detail texts again.
    virtual void RefreshStatusTexts() = 0;
    // Copies the monitor record.
    virtual void GetMonitorInfo(SysMonitorLogList& out);
    // Stores the id, sets the start time to now, opens the session log.
    // Called by the activity manager on the starting thread.
    virtual void Begin(int64_t nActivityId);
    // Closes the session log; on the body's thread after the body.
    virtual void End();
    // The body; on a thread of its own.
    virtual void Run() = 0;
    virtual int64_t GetQueuedItemCount();
    virtual int64_t GetQueuedByteCount();
    // Told of every error (severity 3) AddError counts; nothing here.
    virtual void OnError(int nKind, int64_t nNumber);
    // Told of a failure of the archiving link; nothing here.
    virtual void OnArchiveConnectionError(const std::shared_ptr<Api_Manager>& pConnection, int64_t nCode);
    // Told, as the parent of a child activity, that the child stopped, with
    // the child's stop reason code; nothing here.  On the child's thread.
    virtual void OnConnectionLost(const std::shared_ptr<CGenericActivity>& pChild, int64_t nReasonCode);

    int64_t GetActivityId() const { return m_nActivityId; }
    time_t GetStartTime() const { return m_tStartTime; }
    int GetActivityType() const { return m_nActivityType; }
    void SetActivityType(int nType) { m_nActivityType = nType; }
    int GetTypeIndex() const { return m_nActivityType - 100; }
    // The sub type (the status flags word an operator's ActivityType
    // request reads): kScheduledSubType for a run a schedule started.
    static constexpr int kScheduledSubType = 20;
    int GetSubType() const { return m_nSubType; }
    void SetSubType(int nSubType) { m_nSubType = nSubType; }
    int GetConstructionType() const { return m_nConstructionType; }
    int64_t GetNodeId() const { return m_nNodeId; }
    void SetNodeId(int64_t nNodeId) { m_nNodeId = nNodeId; }
    // The replication group the activity sends to (0: none).
    int64_t GetGroupId() const { return m_nGroupId; }
    void SetGroupId(int64_t nGroupId) { m_nGroupId = nGroupId; }
    int64_t GetOwnerId() const { return m_nOwnerId; }
    int64_t GetBackupSetId() const { return m_nBackupSetId; }
    const std::string& GetDescription() const { return m_sDescription; }
    // Null leaves the description as it is.
    void SetDescription(const char* pszDescription);
    const std::string& GetClientNumber() const { return m_sClientNumber; }
    const std::string& GetAccountNumber() const { return m_sAccountNumber; }
    // Counters: atomic, no lock; any thread.
    int64_t GetErrorCount() const { return m_nErrors; }
    void ResetErrorCount() { m_nErrors = 0; }
    void IncrementErrorCount() { ++m_nErrors; }
    int64_t GetWarningCount() const { return m_nWarnings; }
    void ResetWarningCount() { m_nWarnings = 0; }
    void IncrementWarningCount() { ++m_nWarnings; }

    // Owner id and client number; the account number is looked up in qvbox
    // (empty when no client has that number).
    void SetOwner(int64_t nOwnerId, const char* pszClientNumber);
    // Copies the last error handed to AddError.  Any thread.
    void GetLastError(CApiError& out);
    // Fills the record (see ActivityInfo); true.  Calls IsLocal,
    // IsStopRequested and the queue counts: never under a lock they take.
    bool GetActivityInfo(ActivityInfo& out);

protected:
    // The counting and the row of AddError with the given user and extra
    // text; bKeep: also keep the error as the last error.
    void CountAndLog(const CApiError& error, const std::string& sUser, const char* pszExText, bool bKeep);

    std::atomic<int64_t> m_nErrors{0};
    std::atomic<int64_t> m_nWarnings{0};
    int64_t m_nActivityId = 0;
    time_t m_tStartTime = 0;
    const int m_nConstructionType;
    int m_nActivityType = 0;
    int m_nSubType = 0;
    int64_t m_nOwnerId = 0;
    int64_t m_nBackupSetId = 0;
    std::string m_sClientNumber;
    std::string m_sAccountNumber;
    std::string m_sDescription;
    int64_t m_nNodeId = 0;
    int64_t m_nGroupId = 0;
    std::mutex m_ActivityMutex;   // the last error (and the stop reason of CActivity); a leaf
    CApiError m_LastError;
    SysMonitorLogList m_OwnMonitor;
    // The record GetMonitorInfo copies: the own one, or the status monitor
    // record of CActivity for client activities.
    SysMonitorLogList* m_pMonitor = &m_OwnMonitor;
};
