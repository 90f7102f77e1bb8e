// The archiving job of a client session (a backup session archiving what it
// would delete under a delete lock, a deletion archiving before it deletes):
// the child activity that takes the session's stored generations to the
// archiving server, made on first use and kept while it can work.
//
// The link (IArchivingLink) opens jobs; the server's link is
// ZekArchivingLink(), over the archiving activity (zekarchivingactivity.h:
// a client without the archiving tool, or a server without an archiving
// server, is refused).  Tests hand a link of their own to the session.
//
// CSessionArchiver holds the session's job:
//   CSessionArchiver archiver(ZekArchivingLink(),
//                             [this](int32_t nReason) { /* the job stopped */ });
//   std::shared_ptr<IArchivingJob> pJob = archiver.Get(request, error);   // opened when needed
//   pJob->ArchiveFile(pStore, item, error);
//   archiver.WaitAndRelease(error, false);                        // at the session's end
// The stop handler is called, on the job's thread and under no lock of the
// holder, when the held job stops with a reason above 0; the holder has let
// go of that job by then.  It is never called once WaitAndRelease, Release
// or the destructor has detached the job.
//
// Threads: any thread may call the holder; its mutex is a leaf (nothing is
// called under it but the job's state queries).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "activity/archiving/zekarchivingactivity.h"

class CApiError;
class CFileStore;

// What a job is opened with: the session's account, client and set, the
// label and options of its archive request, the owner's client number and
// the creator's flag (1 for the child of a client session).
struct ArchivingJobRequest {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    std::string sLabel;
    int64_t nOptions = 0;
    std::string sOwnerName;
    int nFlag = 1;
};

// One running archiving job.
class IArchivingJob {
public:
    virtual ~IArchivingJob() = default;
    // Queues the file's generations (pStore: the directory's file store, may
    // be null) and returns; false with the error when it cannot be queued.
    virtual bool AddItem(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error) = 0;
    // Queues them and waits until they are archived; false with the error.
    virtual bool ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item,
                             CApiError& error) = 0;
    // Lets a job that has had no work for a while end itself.
    virtual void CheckIdle() = 0;
    // Waits until what was queued is archived; false with the first failure.
    virtual bool WaitForCompletion(CApiError& error) = 0;
    // The job can take no more work: stopped, finished or without its
    // archiver.
    virtual bool IsGone() = 0;
    // The job value the session reports to its client.
    virtual int64_t GetJobId() = 0;
    // Ends the job's run.
    virtual void Interrupt() = 0;
    // From now on the job tells nobody of its stop.
    virtual void Detach() = 0;
};

// Opens archiving jobs.
class IArchivingLink {
public:
    // Told by a job, on its thread, that it stopped and why.
    using JobStopped = std::function<void(IArchivingJob& job, int32_t nReason)>;
    virtual ~IArchivingLink() = default;
    // Makes and starts a job that tells onStopped of its stop; null with the
    // error when the client may not archive or the job cannot start.
    virtual std::shared_ptr<IArchivingJob> OpenJob(const ArchivingJobRequest& request, JobStopped onStopped,
                                                   CApiError& error) = 0;
};

// The server's link: CreateZekArchivingActivity and
// StartZekArchivingActivity (zekarchivingactivity.h).
std::shared_ptr<IArchivingLink> ZekArchivingLink();

class CSessionArchiver {
public:
    using StopHandler = std::function<void(int32_t nReason)>;
    // Seconds between two looks of CheckIdle at the job.
    static constexpr time_t kCheckSeconds = 5;

    CSessionArchiver(std::shared_ptr<IArchivingLink> pLink, StopHandler onStopped);
    // Detaches and lets go of the job (no wait).
    ~CSessionArchiver();
    CSessionArchiver(const CSessionArchiver&) = delete;
    CSessionArchiver& operator=(const CSessionArchiver&) = delete;

    // The held job while it can work; else a new one opened with request (a
    // gone one is detached and let go of first).  Null with the link's
    // error.
    std::shared_ptr<IArchivingJob> Get(const ArchivingJobRequest& request, CApiError& error);
    // The held job, or null; nothing is made.
    std::shared_ptr<IArchivingJob> Current();
    // At most every kCheckSeconds (by tNow): lets a working job check its
    // idle time; a job that is gone afterwards is detached and let go of.
    void CheckIdle(time_t tNow);
    // Lets go of the held job: waits for what it was given (false with its
    // failure), with bInterrupt ends its run, and detaches it.  No job: true.
    bool WaitAndRelease(CApiError& error, bool bInterrupt);

private:
    struct State {
        std::mutex mutex;       // a leaf: the members below
        std::mutex callMutex;   // held while the stop handler runs
        std::shared_ptr<IArchivingJob> pJob;
        StopHandler onStopped;  // emptied by the destructor
        time_t tChecked = 0;
    };
    // The job's stop: the held one with a reason above 0 is let go of and
    // the handler told.
    static void OnJobStopped(const std::weak_ptr<State>& pWeak, IArchivingJob& job, int32_t nReason);

    const std::shared_ptr<IArchivingLink> m_pLink;
    const std::shared_ptr<State> m_pState;
};
