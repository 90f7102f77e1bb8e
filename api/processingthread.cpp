// A processing thread: dispatches the received requests of the managers on
// its handler's ready queue.
#include "api/processingthread.h"

#include <exception>
#include <memory>

#include "api/apimanager.h"
#include "api/managerhandler.h"
#include "platform/threadstart.h"

namespace {

// Gives the manager back even when the dispatch step throws, so that its
// further requests are not stranded.
class COwnershipRelease {
public:
    explicit COwnershipRelease(Api_Manager& manager) : m_Manager(manager) {}
    COwnershipRelease(const COwnershipRelease&) = delete;
    COwnershipRelease& operator=(const COwnershipRelease&) = delete;
    ~COwnershipRelease() { m_Manager.ReleaseOwnership(); }

private:
    Api_Manager& m_Manager;
};

}  // namespace

CProcessingThread::CProcessingThread(CManagerHandler* pHandler) : m_pHandler(pHandler) {}

CProcessingThread::~CProcessingThread()
{
    m_bStop.store(true);
    WaitExit();
}

void CProcessingThread::Start()
{
    m_bStop.store(true);
    WaitExit();
    m_Run.Start(m_bStop, [this] { Run(); }, __FILE__, __LINE__);
}

void CProcessingThread::Stop()
{
    m_bStop.store(true);
}

void CProcessingThread::WaitExit()
{
    m_Run.WaitCleared();
}

void CProcessingThread::Run()
{
    std::unique_lock<std::mutex> lock(m_Run.Lock());
    while (!m_bStop.load()) {
        try {
            std::shared_ptr<Api_Manager> pManager = m_pHandler->WaitReady();
            if (!pManager)
                break;
            ApiReceivedItem item;
            if (pManager->TakeReceived(item)) {
                COwnershipRelease release(*pManager);
                bool bAnswered = pManager->ProcessReceived(item);
                // The connection's next request often follows its answer at
                // once: while no other connection waits, it is read and
                // served here, without the hand-over through the manager
                // thread and the ready queue.  After a request handed on to
                // a worker that waits for the next request itself
                // (Api_Manager::ServeNextAfterAnswer) only those already
                // received are taken: the next comes after that worker's
                // answer, and the wait would keep this thread from the
                // other connections' requests and the worker from its
                // connection.
                while (!m_bStop.load() && !m_pHandler->HasReadyWork() &&
                       pManager->TakeNextWhileOwned(item, bAnswered || !pManager->WorkerServesNext()))
                    bAnswered = pManager->ProcessReceived(item);
            }
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
    m_Run.ClearLocked();
}
