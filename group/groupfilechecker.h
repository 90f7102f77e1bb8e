// The link to a client's replication partner that validation and daily
// administration use to heal a damaged stored generation: the partner is
// asked for the generation (and the chain it depends on) and, when it has a
// good copy, delivers it into this server's storage.
//
// Activities hold the link through IGroupFileChecker, so that they can be
// given another (a test's own).  CGroupFileChecker is the server's: it finds
// the client's partners among the group's members, links them through the
// pool (a dedicated link each, announced with GrpReplication 3), asks for
// the generation with GrpCheckFile 1 and receives what the partner streams
// back (GroupHealingRecvDataFile, grouphealingrecv.h).
//
// What the partner sends back over the checker's link (its data and its
// questions) reaches the checker through OnPartnerMessage: the link's
// server manager hands it to the receiver installed for the links
// (SetGroupDataReceiver, groupconnection.h), which finds the activity that
// owns the link and asks it for its checker (IGroupCheckerOwner).
//
// Locks: each implementation guards its own state; the callers call from
// several threads at once (the activity's consumers and its recovery thread).
// The server's checker runs one check at a time (its check mutex, then its
// state mutex, a leaf; the receiver's mutexes are leaves too) and never holds
// its state mutex while it sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "group/grouphealingrecv.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CGroupConnection;
class FileStoreCache;

// ValidatedDeltaInfo and GroupDeltaRecords: grouphealingrecv.h.

class IGroupFileChecker {
public:
    virtual ~IGroupFileChecker() = default;

    // Opens the link to the partner of the client's set; false (with the
    // reason in the error, or no error when there simply is no partner)
    // when recovery is not possible.
    virtual bool Connect(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error) = 0;
    virtual bool IsConnected() = 0;
    // Asks the partner for the generation; true when it delivered a good
    // copy into storage (bInStore: into the directory's file store, else as
    // a stored file of its own; nReceived: the bytes received).  records:
    // the delta generations of the file that validated here.
    virtual bool CheckFiles(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                            const GroupDeltaRecords& records, bool& bInStore, int64_t& nReceived,
                            CApiError& error) = 0;
    // Tells the partner which of its deliveries are finished.
    virtual void SendComplete() = 0;
    // Finishes pending work and closes the link.
    virtual void Close() = 0;
    // A request of the partner on a link whose activity is the checker's
    // owner (GrpFileData, GrpCheckFile, GrpCheckLib, GrpHealingFileCheck):
    // the result bits of the answer, or -1 when the checker does not take
    // it (not from its partner's link: no response is sent).  Runs on the
    // link's transport threads, beside the owner's calls.
    virtual int OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation);
};

// An activity that embeds a group file checker, as the receiver of the
// links finds it by the link's activity id.
class IGroupCheckerOwner {
public:
    virtual ~IGroupCheckerOwner() = default;
    // The activity's checker; null when it has none.  Stays the same while
    // the activity runs.
    virtual IGroupFileChecker* GroupFileChecker() = 0;
};

// What the server's checker reads of the activity that embeds it.
class IGroupCheckerHost {
public:
    virtual ~IGroupCheckerHost() = default;
    // The activity's id: the link is bound to it, so that the partner's
    // messages on it reach this checker.
    virtual int64_t CheckerActivityId() = 0;
    virtual bool CheckerStopRequested() = 0;
    virtual int64_t CheckerErrorCount() = 0;
    virtual void CheckerAddError(const CApiError& error) = 0;
    // The activity's file stores of the set being checked; null: none.
    virtual FileStoreCache* CheckerFileStores() = 0;
};

class CGroupFileChecker : public IGroupFileChecker, private IGroupHealingTarget {
public:
    // Seconds (the retry's clock; tests give their own).
    using Clock = std::function<int64_t()>;
    // A partner that could not be linked or refused is left this long.
    static constexpr int64_t kRetrySeconds = 60;

    // Partner states.
    static constexpr int kUntried = 0;
    static constexpr int kLinked = 1;
    static constexpr int kFailed = 2;
    static constexpr int kNotUsed = 3;
    struct PartnerState {
        int64_t nMemberId = 0;
        int nState = kUntried;
        int64_t tFailure = 0;
    };

    explicit CGroupFileChecker(IGroupCheckerHost* pHost = nullptr, Clock clock = Clock());
    ~CGroupFileChecker() override;
    // The activity, before Connect.
    void SetHost(IGroupCheckerHost* pHost) { m_pHost = pHost; }

    // The partners of a client shared with the group: every other member,
    // ascending.  Nothing is reported: without a host, with the group off,
    // a client or customer not shared or no other member, the checker stays
    // not ready (false, error clear).
    bool Connect(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error) override;
    // Ready: partners are known.
    bool IsConnected() override;
    // One partner serves the generation: the last one that delivered first,
    // then the others in turn, each linked on demand (a failed one is left
    // for 60 seconds; so is one that sent chunks of another file).  A copy
    // that arrived damaged or named another file is not kept, and the next
    // partner is asked.  A healed
    // delta's base that now leads to it gets bLinkChanged (and nNextLink).  False when none delivered or the activity is asked
    // to stop (no other partner is asked then).  A partner that leaves the
    // ask unanswered, or then sends nothing, for the session call limit
    // (GroupSessionCallTimeoutMs, grouplinkcalls.h) loses its link and is
    // given up as one whose link went down; "QVERR_GROUP_CALL_TIMEOUT" is
    // left in error unless another partner is asked after it.
    bool CheckFiles(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                    const GroupDeltaRecords& records, bool& bInStore, int64_t& nReceived, CApiError& error) override;
    // GrpComplete to every linked partner whose link is up; the partners
    // are forgotten and the checker is not ready.
    void SendComplete() override;
    void Close() override;
    // The partner's data and questions on the current partner's link (any
    // other link: -1): chunks are queued for CheckFiles; GrpCheckFile and
    // GrpHealingFileCheck are answered from the generation records of the
    // file asked for, GrpCheckLib from public_files (a failing query: its
    // error in the response and -1, which the link still answers).
    int OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation) override;

    // For tests: the partner list and the receiver.
    std::vector<PartnerState> Partners();
    GroupHealingRecvDataFile& Receiver() { return m_Receiver; }

private:
    struct Partner {
        PartnerState state;
        std::shared_ptr<CGroupConnection> pConnection;
    };
    bool OpenPartner(size_t nIndex, CApiError& error);
    // Sends and waits for the answer, looking at the activity's stop and the
    // link at least every second.  False when stopped or the link went down,
    // or when no answer came within nLimitMs (0: no limit): then the link is
    // closed and answer holds "QVERR_GROUP_CALL_TIMEOUT".
    bool CallWatched(CGroupConnection& connection, Abstract_Api_Structure* pRequest, int nOperation,
                     CApiError& answer, bool bWatchStop, int64_t nLimitMs = 0);
    bool StopRequested();
    int64_t Now() const;
    int AnswerCheckFile(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);
    int AnswerHealingFileCheck(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);
    int AnswerCheckLib(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);

    // IGroupHealingTarget: the receiver's processing on the activity's thread.
    void HealingSet(int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId) override;
    void HealingError(const CApiError& error) override;
    FileStoreCache* HealingStores() override;
    void HealingEnded(bool bDelivered) override;
    void HealingAsked(int64_t (&ids)[4]) override;
    std::vector<ValidatedDeltaInfo> HealingRecords() override;
    void HealingLinkWritten(int64_t nBase, int64_t nGeneration) override;
    std::shared_ptr<CDeltaChainChangeLog> HealingChainLog() override;
    // The current partner sent what it was not asked for: it is left as a
    // partner that failed.
    void HealingPartnerFault() override;

    IGroupCheckerHost* m_pHost = nullptr;
    Clock m_Clock;
    GroupHealingRecvDataFile m_Receiver;
    // Held through Connect, CheckFiles and SendComplete: one check at a
    // time (the receiver serves one file).  Taken before m_Mutex.
    std::mutex m_CheckMutex;
    // m_Mutex guards the fields below it (a leaf); m_Wake is signalled when
    // the partner's data is queued.
    std::mutex m_Mutex;
    std::condition_variable_any m_Wake;
    bool m_bReady = false;
    std::vector<Partner> m_Partners;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nSetId = 0;
    std::string m_sAccountNum;
    std::string m_sClientNum;
    char m_AccountCookie[16] = {};
    char m_ClientCookie[16] = {};
    size_t m_nCurrent = 0;
    int64_t m_nLastGood = -1;
    const Api_Manager* m_pPartnerLink = nullptr;
    int64_t m_Ids[4] = {};
    GroupDeltaRecords m_Records;
    // The set's delta-chain change log, made by Connect.
    std::shared_ptr<CDeltaChainChangeLog> m_pChainLog;
    std::atomic<bool> m_bReceiving{false};
    std::atomic<bool> m_bFound{false};
    // When the current partner last sent something (steady milliseconds).
    std::atomic<int64_t> m_nHeardMs{0};
    int64_t m_tStart = 0;
};
