// A shutdown of the host that an operator asked for with a delay: the
// connected operators are warned, the delay passes (a cancel ends it), the
// server's work is stopped, and the command service is asked to power off
// or restart the host; only where the installation allows it does the
// server run the system's own command when the command service is not
// there.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qvsystem/maintenance/detachedrun.h"
#include "qvsystem/maintenance/secondclock.h"

class CActivityManager;
class CApiError;

// Who asked for a shutdown.
enum : int {
    kShutdownByAdministrator = 1,
    kShutdownByOperator = 2, // an operator user; any other kind is unexpected
};

// What a shutdown does to the server and the host.  The application fills
// it with its own (CQvSystemApplication::StartShutdown); tests with theirs.
// An empty function is skipped (an empty SendHostCommand counts as not
// sent).
struct SShutdownActions {
    SSecondClock clock = SSecondClock::System();
    // Sends the text to every connected operator console (a notice of type
    // 0); nothing without an operator listener.
    std::function<void(const std::string& sText)> Broadcast;
    // Stops the library lookup service and the after-backup processing.
    std::function<void()> StopLibraryServices;
    // The activities stopped (reason 5, the user's name): every one
    // registered here.  Null: none.
    CActivityManager* pActivities = nullptr;
    // The final stop of the server (stop state 1) without a host command;
    // after a power-off's the server does not start again by itself.
    std::function<void()> FinalStop;
    // Asks the command service to restart (true) or power off (false) the
    // host; true when the request was sent.
    std::function<bool(bool bRestart)> SendHostCommand;
    // Whether the installation lets the server power off or restart the
    // host itself when the command service is not there.  Off by default.
    bool bHostPowerControl = false;
    // Runs a program from its argument vector, without a shell; false with
    // the error when it could not be run.
    std::function<bool(const std::vector<std::string>& argv, CApiError& error)> RunProgram;
};

// The system's own command: "/sbin/shutdown -r now" to restart, else
// "/sbin/poweroff", as an argument vector.
std::vector<std::string> HostPowerCommand(bool bRestart);
// Runs an argument vector whose words hold no blanks with PlatformExec (no
// shell); false with its error when the program could not be run or was
// killed.  Its exit status is not looked at: the host goes down or not.
bool RunHostProgram(const std::vector<std::string>& argv, CApiError& error);

class CShutDown {
public:
    // Waits of less than 30 seconds become 30: the last 30 seconds are
    // announced to the operators.
    static constexpr long kMinimumDelay = 30;

    // kind: kShutdownByAdministrator, kShutdownByOperator or any other
    // value (unexpected); bRestart: restart the host, else power it off;
    // nDelay in seconds; sUser: who asked; sMessage: broadcast first when
    // not empty.
    CShutDown(int nKind, bool bRestart, long nDelay, std::string sUser, std::string sMessage,
              SShutdownActions actions);
    // Cancels a Run that is still waiting and waits for its end.
    virtual ~CShutDown();
    CShutDown(const CShutDown&) = delete;
    CShutDown& operator=(const CShutDown&) = delete;

    // Runs Run on a detached thread; false, nothing started, when one still
    // runs or no thread can be made.
    bool Start(const char* pszFile, int nLine);
    // The thread body, holding the run mutex throughout:
    // 1. a message that is not empty is broadcast;
    // 2. the event of the kind (administrator: "RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF",
    //    operator: "RODOZIRIZ_USER_INIT_SHUTDOWN_INF" with the user, both
    //    type 513; other: "QVERR_UNEXPECTED_SHUTDOWN", type 769) goes to
    //    the event log (with the user for an operator's) and is broadcast;
    // 3. the delay passes, polled once a second (by the clock; a cancel
    //    ends the pause at once): at 30
    //    seconds before its end "QVERR_30SEC_SHUTDOWN" is broadcast;
    // 4. at its end: var_data's system_time := now and system_status := 0
    //    (a failure goes to the event log, type 772), sync, the library
    //    services stopped, every registered activity stopped (reason 5, the
    //    user's name), the final stop, sync, the host command of the
    //    restart flag; when that was not sent and host power control is on,
    //    the system's own command (HostPowerCommand) is run; when it is
    //    off, that is logged and the host stays up.
    // A cancel taken during 3 ends it with "RODOZIRIZ_SHUTDOWN_ABORT_INF"
    // and the canceller's name (event log with the user, broadcast);
    // nothing is stopped then.
    virtual void Run();
    // While Run has not begun to carry the shutdown out: user := sUser,
    // cancelled := true, and true.  False, nothing changed, once it has
    // (the server is stopping; the cancel comes too late).  Any thread.
    bool Cancel(const std::string& sUser);
    // Returns once the Run of the last Start has ended; then also once no
    // other thread is inside Run.
    void WaitEnded();

    bool IsCancelled() const { return m_bCancelled.load(); }
    // Whether Run has begun to carry the shutdown out.
    bool IsCarryingOut() const;
    bool IsRestart() const { return m_bRestart; }
    long GetDelay() const { return m_nDelay; }
    int GetKind() const { return m_nKind; }
    std::string GetUser() const;

private:
    // Steps of Run.
    void AnnounceStart();
    void CarryOut();
    void AnnounceCancel();
    void Broadcast(const std::string& sText);

    const bool m_bRestart;
    const int m_nKind;
    const long m_nDelay;
    const std::string m_sMessage;
    SShutdownActions m_Actions;
    std::atomic<bool> m_bCancelled{false};
    // Ends the wait of the delay at a cancel.
    CSecondWake m_Wake;
    // Guards the user, which a cancel replaces, and the choice between a
    // cancel and carrying out; a leaf.
    mutable std::mutex m_ValueLock;
    std::string m_sUser;
    bool m_bCarryingOut = false;
    // Held by Run for its whole duration; comes before everything the
    // actions take (the stop state, the listeners, the activity manager, the
    // database).  WaitEnded takes it after CDetachedRun's leaf lock.
    std::mutex m_RunLock;
    CDetachedRun m_Thread;
};
