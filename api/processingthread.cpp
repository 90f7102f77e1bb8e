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
    {
        std::lock_guard<std::mutex> guard(m_muxRun);
        m_bRunning = true;
    }
    m_bStop.store(false);
    try {
        StartDetachedThread([this] { Run(); }, __FILE__, __LINE__);
    } catch (...) {
        m_bStop.store(true);
        std::lock_guard<std::mutex> guard(m_muxRun);
        m_bRunning = false;
        m_cvRun.notify_all();
        throw;
    }
}

void CProcessingThread::Stop()
{
    m_bStop.store(true);
}

void CProcessingThread::WaitExit()
{
    std::unique_lock<std::mutex> lock(m_muxRun);
    while (m_bRunning)
        m_cvRun.wait(lock);
}

void CProcessingThread::Run()
{
    std::unique_lock<std::mutex> lock(m_muxRun);
    while (!m_bStop.load()) {
        try {
            std::shared_ptr<Api_Manager> pManager = m_pHandler->WaitReady();
            if (!pManager)
                break;
            ApiReceivedItem item;
            if (pManager->TakeReceived(item)) {
                COwnershipRelease release(*pManager);
                pManager->ProcessReceived(item);
            }
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
    m_bRunning = false;
    m_cvRun.notify_all();
}
