#include "program/stopsignals.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

// The one word a trap touches.
std::atomic<int> s_nStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a trap may only touch a lock-free word");

// How often the relay looks for a recorded signal.
constexpr std::chrono::milliseconds kStopSignalPoll{100};

extern "C" void signalHandler(int nSignal)
{
    s_nStopSignal.store(nSignal, std::memory_order_relaxed);
}

extern "C" void ignoreHandler(int)
{
}

struct SignalTrap {
    int nSignal;
    void (*pfnHandler)(int);
    const char* pszTrapText;
};

const SignalTrap kWorkerTraps[] = {
    {SIGTERM, signalHandler, "Trapping SIGTERM"},
    {SIGABRT, signalHandler, "Trapping SIGABRT"},
    {SIGINT, signalHandler, "Trapping SIGINT"},
    {SIGPIPE, ignoreHandler, "Trapping SIGPIPE"},
    {SIGQUIT, signalHandler, "Trapping SIGQUIT"},
    {SIGHUP, ignoreHandler, "Trapping SIGHUP"},
    {SIGUSR1, ignoreHandler, "Trapping SIGUSR1"},
};

} // namespace

void InstallWorkerSignalTraps()
{
    for (const SignalTrap& trap : kWorkerTraps) {
        struct sigaction action {};
        action.sa_handler = trap.pfnHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(trap.nSignal, &action, nullptr) != 0)
            std::perror(trap.pszTrapText);
    }
}

int TakeStopSignal()
{
    return s_nStopSignal.exchange(0, std::memory_order_relaxed);
}

CStopSignalRelay::CStopSignalRelay(std::function<void()> fnStop) : m_fnStop(std::move(fnStop))
{
}

CStopSignalRelay::~CStopSignalRelay()
{
    Stop();
}

void CStopSignalRelay::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bStarted)
            return;
        m_bStarted = true;
        m_bStopping = false;
    }
    try {
        StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStarted = false;
        throw;
    }
}

void CStopSignalRelay::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bStarted)
            return;
        m_bStopping = true;
    }
    m_Wake.notify_all();
    m_Thread.JoinAll();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bStarted = false;
}

void CStopSignalRelay::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_bStopping) {
        if (TakeStopSignal() != 0) {
            lock.unlock();
            m_fnStop();
            lock.lock();
            continue;
        }
        m_Wake.wait_for(lock, kStopSignalPoll);
    }
}
