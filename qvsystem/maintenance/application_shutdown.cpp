// CQvSystemApplication: the pending shutdown of the host.
#include "qvsystem/app/application.h"

#include <string>
#include <utility>

namespace {

// Configuration-file key: a number other than 0 lets the server power off
// or restart the host with the system's own command when the command
// service does not take the request.  Absent: off.  A key of the file, not
// a qv_config id, so that an operator's settings cannot give the server
// power over its host.
constexpr char kHostPowerControlKey[] = "Host Power Control";
// Notice type of the broadcasts to the operator consoles.
constexpr int32_t kShutdownNoticeTypeToConsoles = 0;

} // namespace

bool CQvSystemApplication::StartShutdown(int nKind, bool bRestart, long nDelay, const std::string& sUser,
                                         const std::string& sMessage)
{
    SShutdownActions actions;
    actions.Broadcast = [this](const std::string& sText) {
        NotifyOperatorConsoles(kShutdownNoticeTypeToConsoles, sText);
    };
    actions.StopLibraryServices = [this] {
        // The after-backup processing is a registered activity: the
        // shutdown stops it with the others.
        m_PublicThread.Stop();
    };
    actions.pActivities = &Activities();
    // The host command follows the final stop: reserved before it, so the
    // run's end keeps the command link until it has gone out.  A power-off
    // is the last run of the server, whether or not the host goes down.
    actions.FinalStop = [this, bRestart] {
        if (!bRestart)
            m_bStoppedForGood.store(true);
        ReserveHostCommand();
        SetStopState(kStopStateFinal, false);
    };
    actions.SendHostCommand = [this](bool bRestartHost) {
        const bool bSent = SendHostCommand(bRestartHost);
        EndHostCommand();
        return bSent;
    };
    actions.bHostPowerControl = m_ConfigFile.GetLongValue(kHostPowerControlKey) != 0;
    actions.RunProgram = RunHostProgram;

    std::shared_ptr<CShutDown> pShutdown;
    {
        // The pending place is taken first; the thread starts without the
        // lock held.
        std::lock_guard<std::mutex> lock(m_ShutdownLock);
        if (m_pShutdown)
            return false;
        actions.clock = m_ShutdownClock;
        pShutdown = std::make_shared<CShutDown>(nKind, bRestart, nDelay, sUser, sMessage, std::move(actions));
        m_pShutdown = pShutdown;
    }
    m_RunningMonitor.SetReboot(bRestart);
    if (pShutdown->Start(__FILE__, __LINE__))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_ShutdownLock);
        if (m_pShutdown == pShutdown)
            m_pShutdown.reset();
    }
    m_RunningMonitor.SetReboot(false);
    return false;
}

bool CQvSystemApplication::IsShutdownPending() const
{
    std::lock_guard<std::mutex> lock(m_ShutdownLock);
    return m_pShutdown != nullptr;
}

bool CQvSystemApplication::CancelShutdown(const std::string& sUser)
{
    std::shared_ptr<CShutDown> pShutdown;
    {
        std::lock_guard<std::mutex> lock(m_ShutdownLock);
        if (!m_pShutdown)
            return false;
        pShutdown = m_pShutdown;
        // Too late once it carries the shutdown out: it stays pending.
        if (!pShutdown->Cancel(sUser))
            return false;
    }
    pShutdown->WaitEnded();
    {
        std::lock_guard<std::mutex> lock(m_ShutdownLock);
        if (m_pShutdown == pShutdown)
            m_pShutdown.reset();
    }
    m_RunningMonitor.SetReboot(false);
    return true;
}

void CQvSystemApplication::SetShutdownClock(SSecondClock clock)
{
    std::lock_guard<std::mutex> lock(m_ShutdownLock);
    m_ShutdownClock = std::move(clock);
}
