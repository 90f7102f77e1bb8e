/*
 * Holds a session's archiving job, opens it through a link when asked, and lets go of it when it
 * stops, is found gone or the session ends. A stop travels from the activity through the callback
 * set in OpenJob to OnJobStopped, which reaches the holder's State by a weak pointer and so may
 * run after the holder has gone. Whoever moves the job out of State does so under its mutex and
 * detaches the job with the mutex free again.
 */
#include "activity/archiving/sessionarchiver.h"

#include <utility>

#include "ombrixapi/apierror.h"

namespace sessionarchiver {
namespace {

// A job of the server's link: one archiving child activity.
class CZekJob : public IArchivingJob {
public:
    explicit CZekJob(std::shared_ptr<CZekArchivingActivity> pActivity) : m_pActivity(std::move(pActivity)) {}

    bool AddItem(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error) override
    {
        return m_pActivity->AddItem(pStore, item, error);
    }
    bool ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item,
                     CApiError& error) override
    {
        return m_pActivity->ArchiveFile(pStore, item, error);
    }
    void CheckIdle() override { m_pActivity->CheckIdle(); }
    bool WaitForCompletion(CApiError& error) override { return m_pActivity->WaitForCompletion(error); }
    bool IsGone() override
    {
        return m_pActivity->IsStopRequested() || m_pActivity->IsFinished() || !m_pActivity->IsArchiverConnected();
    }
    int64_t GetJobId() override { return m_pActivity->GetJobId(); }
    void Interrupt() override { m_pActivity->Interrupt(); }
    void Detach() override { m_pActivity->AttachParent(nullptr); }

private:
    const std::shared_ptr<CZekArchivingActivity> m_pActivity;
};

class CZekLink : public IArchivingLink {
public:
    std::shared_ptr<IArchivingJob> OpenJob(const ArchivingJobRequest& request, JobStopped onStopped,
                                           CApiError& error) override
    {
        std::shared_ptr<CZekArchivingActivity> pActivity =
            CreateZekArchivingActivity(request.nAccountId, request.nClientId, request.nSetId, request.sLabel,
                                       request.nOptions, request.sOwnerName, request.nFlag, error);
        if (!pActivity)
            return nullptr;
        auto pJob = std::make_shared<CZekJob>(pActivity);
        // The job is told by reference: the callback holds it weakly, so a
        // job let go of is not kept alive by its own activity.
        std::weak_ptr<CZekJob> pWeak = pJob;
        pActivity->AttachParent([pWeak, onStopped](CZekArchivingActivity&, int32_t nReason) {
            if (std::shared_ptr<CZekJob> pHeld = pWeak.lock())
                onStopped(*pHeld, nReason);
        });
        // The callback is attached before the start, so that a stop straight after it is not
        // missed. A failed start takes it off again.
        if (!StartZekArchivingActivity(pActivity, error)) {
            pActivity->AttachParent(nullptr);
            return nullptr;
        }
        return pJob;
    }
};

}  // namespace
}  // namespace sessionarchiver

std::shared_ptr<IArchivingLink> ZekArchivingLink()
{
    static const std::shared_ptr<IArchivingLink> pLink = std::make_shared<sessionarchiver::CZekLink>();
    return pLink;
}

CSessionArchiver::CSessionArchiver(std::shared_ptr<IArchivingLink> pLink, StopHandler onStopped)
    : m_pLink(std::move(pLink)), m_pState(std::make_shared<State>())
{
    m_pState->onStopped = std::move(onStopped);
}

CSessionArchiver::~CSessionArchiver()
{
    std::shared_ptr<IArchivingJob> pJob;
    {
        // OnJobStopped copies the handler under this mutex while it holds callMutex. It therefore
        // either finds the job gone, or has its copy already and is waited for below. For the same
        // reason the holder must not be destroyed from inside its own stop handler: that thread
        // already holds callMutex.
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        pJob = std::move(m_pState->pJob);
        m_pState->onStopped = nullptr;
    }
    if (pJob)
        pJob->Detach();
    // A handler already on its way has returned once this is free.
    std::lock_guard<std::mutex> wait(m_pState->callMutex);
}

std::shared_ptr<IArchivingJob> CSessionArchiver::Get(const ArchivingJobRequest& request, CApiError& error)
{
    std::shared_ptr<IArchivingJob> pGone;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        if (m_pState->pJob && m_pState->pJob->IsGone())
            pGone = std::move(m_pState->pJob);
        if (m_pState->pJob)
            return m_pState->pJob;
    }
    if (pGone)
        pGone->Detach();

    // The mutex is free while the job is opened, since opening one calls out to the link, which
    // may take long.
    std::weak_ptr<State> pWeak = m_pState;
    std::shared_ptr<IArchivingJob> pJob = m_pLink->OpenJob(
        request, [pWeak](IArchivingJob& job, int32_t nReason) { OnJobStopped(pWeak, job, nReason); }, error);
    if (!pJob)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->pJob = pJob;
    return pJob;
}

std::shared_ptr<IArchivingJob> CSessionArchiver::Current()
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->pJob;
}

void CSessionArchiver::CheckIdle(time_t tNow)
{
    std::shared_ptr<IArchivingJob> pJob;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // With the last look at 100, a call at 103 returns here and one at 105 goes on.
        if (tNow - m_pState->tChecked < kCheckSeconds)
            return;
        m_pState->tChecked = tNow;
        pJob = m_pState->pJob;
    }
    if (!pJob)
        return;
    if (!pJob->IsGone())
        pJob->CheckIdle();
    // Asked a second time because CheckIdle may just have ended the job.
    if (!pJob->IsGone())
        return;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // Another thread may have put a new job in place while the mutex was free; that one must
        // stay.
        if (m_pState->pJob == pJob)
            m_pState->pJob.reset();
    }
    pJob->Detach();
}

bool CSessionArchiver::WaitAndRelease(CApiError& error, bool bInterrupt)
{
    std::shared_ptr<IArchivingJob> pJob;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // The job leaves the holder before the wait. A stop during the wait then finds no held job
        // in OnJobStopped, so the handler stays silent and the failure reaches the caller through
        // the return value alone.
        pJob = std::move(m_pState->pJob);
    }
    if (!pJob)
        return true;
    const bool bDone = pJob->WaitForCompletion(error);
    if (bInterrupt)
        pJob->Interrupt();
    pJob->Detach();
    return bDone;
}

void CSessionArchiver::OnJobStopped(const std::weak_ptr<State>& pWeak, IArchivingJob& job, int32_t nReason)
{
    // A job that stops with such a reason stays held until Get or CheckIdle finds it gone.
    if (nReason <= 0)
        return;
    std::shared_ptr<State> pState = pWeak.lock();
    if (!pState)
        return;
    // callMutex is taken before mutex and kept through the handler; mutex is dropped before Detach
    // and the handler, so the handler may call Get or Current.
    std::lock_guard<std::mutex> call(pState->callMutex);
    std::shared_ptr<IArchivingJob> pGone;
    StopHandler handler;
    {
        std::lock_guard<std::mutex> lock(pState->mutex);
        if (pState->pJob.get() != &job)
            return;
        pGone = std::move(pState->pJob);
        handler = pState->onStopped;
    }
    pGone->Detach();
    if (handler)
        handler(nReason);
}
