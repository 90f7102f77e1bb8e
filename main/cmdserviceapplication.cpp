#include "main/cmdserviceapplication.h"

#include <chrono>
#include <thread>

#include "api/apikeepalive.h"
#include "api/asynchandler.h"
#include "api/handshake.h"
#include "api/managercleanup.h"
#include "main/cmdrequestserver.h"
#include "main/commandmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "program/protectedfile.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kAppErrorType = 0x301;
constexpr std::chrono::milliseconds kCleanupStopWait{5000};

} // namespace

bool CCommandServiceApplication::Initialize(const char* pszConfigFile, CApiError& error)
{
    bool bRead = false;
    if (!ReadCommandServiceConfig(pszConfigFile, m_Config, bRead, error))
        return false;
    std::vector<unsigned char>& key = m_Config.settings.privateKey;
    if (!ReadProtectedFile(m_Config.sPrivateKeyFile, key, error))
        return false;
    // Every handshake would fail with anything but an RSA private key.
    if (!IsUsableRsaPrivateKey(key.data(), key.size())) {
        key.clear();
        SetKeyError(error, kAppErrorType, "FAILED_TO_READ_FROM_CONFIG", kPrivateKeyFileKey);
        return false;
    }
    g_CommandManager.Configure(m_Config.settings);
    return true;
}

bool CCommandServiceApplication::Run(CApiError& error)
{
    if (g_Debug.IsEnabled()) {
        g_Debug << __FILE__ << __LINE__ << "Starting CommandService service daemon.";
        g_Debug.EndLine(0);
    }
    g_ManagerCleanup.Start();
    g_AsyncHandler.Start();
    StartKeepAliveThread();

    CApiError listenError;
    bool bServed = true;
    StartThreads(listenError, bServed);

    StopKeepAliveThread();
    g_AsyncHandler.Stop();
    g_ManagerCleanup.StopAndWait(kCleanupStopWait);
    if (!bServed) {
        error = listenError;
        return false;
    }
    return true;
}

void CCommandServiceApplication::SetStop()
{
    if (m_bStop.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(m_ListenerMutex);
    if (m_pListener)
        m_pListener->SetClosed();
}

void CCommandServiceApplication::StartThreads(CApiError& listenError, bool& bServed)
{
    CThreadGroup threads;
    StartGroupThread(threads, [this] { MaintenanceThread(); }, __FILE__, __LINE__);
    StartGroupThread(threads, [this, &listenError, &bServed] { SYSListenThread(listenError, bServed); }, __FILE__,
                     __LINE__);
    threads.JoinAll();
}

void CCommandServiceApplication::MaintenanceThread()
{
    while (!m_bStop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CCommandServiceApplication::SYSListenThread(CApiError& error, bool& bServed)
{
    auto pListener = std::make_shared<CCommandServiceSYSServer>(g_CommandManager, m_Config.settings);
    {
        std::lock_guard<std::mutex> lock(m_ListenerMutex);
        m_pListener = pListener;
    }
    if (!m_bStop.load()) {
        bServed = pListener->Serve(error);
        // A listener that cannot start ends the worker: the supervisor
        // counts it and tries again.
        if (!bServed)
            SetStop();
    }
    {
        std::lock_guard<std::mutex> lock(m_ListenerMutex);
        m_pListener.reset();
    }
    // The listener's end waits for the commands it still runs.
    pListener.reset();
}
