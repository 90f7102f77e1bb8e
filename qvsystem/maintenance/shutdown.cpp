// A delayed shutdown of the host.
#include "qvsystem/maintenance/shutdown.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "system/chain/activitymanager.h"

namespace {

// Event types of the shutdown's own rows.
constexpr int32_t kShutdownNoticeType = 513;
constexpr int32_t kUnexpectedShutdownType = 769;
// Seconds before the end in which the last warning is given.
constexpr long kLastWarningSeconds = 30;
// System-log level of the host staying up.
constexpr int kShutdownLogWarning = 1;

// var_data records that the system went down now; a failure is logged.
void RecordSystemDown(time_t now)
{
    CApiError error;
    // Without a connection the error is logged and the shutdown goes on unrecorded.
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr) {
        LogApiError(error, "", 0, "");
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE var_data SET system_time = :now, system_status = 0";
    update.SetLong(":now", static_cast<long>(now));
    if (!sysdb::Execute(*pDatabase, update, error)) {
        LogApiError(error, "", 0, "");
    }
}

} // namespace

std::vector<std::string> HostPowerCommand(bool bRestart)
{
    if (bRestart)
        return {"/sbin/shutdown", "-r", "now"};
    return {"/sbin/poweroff"};
}

bool RunHostProgram(const std::vector<std::string>& argv, CApiError& error)
{
    // Joins the words with single blanks, as in "/sbin/shutdown -r now"; the boundaries of a word
    // that itself held a blank would be lost.
    std::string sLine;
    for (const std::string& sWord : argv) {
        if (!sLine.empty())
            sLine += ' ';
        sLine += sWord;
    }
    int nExitCode = 0;
    return PlatformExec(sLine.c_str(), nExitCode, error);
}

CShutDown::CShutDown(int nKind, bool bRestart, long nDelay, std::string sUser, std::string sMessage,
                     SShutdownActions actions)
    : m_bRestart(bRestart),
      m_nKind(nKind),
      m_nDelay(nDelay < kMinimumDelay ? kMinimumDelay : nDelay),
      m_sMessage(std::move(sMessage)),
      m_Actions(std::move(actions)),
      m_sUser(std::move(sUser))
{
}

CShutDown::~CShutDown()
{
    {
        // Once the shutdown is being carried out the cancelled flag stays false, and the
        // destructor waits for the whole of CarryOut. The lock is released before that wait
        // because Run needs it to make its choice.
        std::lock_guard<std::mutex> lock(m_ValueLock);
        if (!m_bCarryingOut)
            m_bCancelled.store(true);
    }
    m_Wake.Wake();
    WaitEnded();
}

bool CShutDown::Start(const char* pszFile, int nLine)
{
    return m_Thread.Start([this] { Run(); }, pszFile, nLine);
}

bool CShutDown::Cancel(const std::string& sUser)
{
    // The same lock covers Run's choice, so either this cancel is seen there or it is refused
    // here; true is never returned for a shutdown that then goes ahead.
    std::lock_guard<std::mutex> lock(m_ValueLock);
    if (m_bCarryingOut)
        return false;
    // Replaces the requester, so AnnounceCancel names whoever cancelled. The destructor leaves the
    // name as it is.
    m_sUser = sUser;
    m_bCancelled.store(true);
    m_Wake.Wake();
    return true;
}

bool CShutDown::IsCarryingOut() const
{
    std::lock_guard<std::mutex> lock(m_ValueLock);
    return m_bCarryingOut;
}

void CShutDown::WaitEnded()
{
    // This order lets a started thread finish first; the run mutex then catches a Run called
    // directly by another thread.
    m_Thread.WaitEnded();
    std::lock_guard<std::mutex> lock(m_RunLock);
}

std::string CShutDown::GetUser() const
{
    std::lock_guard<std::mutex> lock(m_ValueLock);
    return m_sUser;
}

void CShutDown::Broadcast(const std::string& sText)
{
    if (m_Actions.Broadcast)
        m_Actions.Broadcast(sText);
}

void CShutDown::Run()
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    if (!m_sMessage.empty())
        Broadcast(m_sMessage);
    AnnounceStart();

    const SSecondClock& clock = m_Actions.clock;
    const time_t start = clock.Now();
    // With a delay of 100 this loop ends at 70 elapsed seconds and the next one at 100. With the
    // minimum of 30 the limit is 0, so the last warning follows the start notice without a pause.
    // Both loops measure from the same start, so time spent on the warning does not lengthen the
    // delay.
    while (clock.Now() - start < m_nDelay - kLastWarningSeconds && !m_bCancelled.load())
        clock.SleepSecond(m_Wake);
    if (!m_bCancelled.load()) {
        Broadcast(CTranslatedLocalizedString("QVERR_30SEC_SHUTDOWN").m_sText);
        while (!m_bCancelled.load() && clock.Now() - start < m_nDelay)
            clock.SleepSecond(m_Wake);
    }
    bool bCarryOut = false;
    {
        // From here a cancel is refused: the stop of the server is not
        // undone halfway.
        std::lock_guard<std::mutex> valueLock(m_ValueLock);
        bCarryOut = !m_bCancelled.load();
        m_bCarryingOut = bCarryOut;
    }
    // Runs after the value lock is released: both branches may call GetUser, which takes that
    // non-recursive mutex itself.
    if (bCarryOut)
        CarryOut();
    else
        AnnounceCancel();
}

void CShutDown::AnnounceStart()
{
    CApiError event;
    std::string sUser;
    if (m_nKind == kShutdownByAdministrator) {
        SetKeyError(event, kShutdownNoticeType, "RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF");
    } else if (m_nKind == kShutdownByOperator) {
        sUser = GetUser();
        SetKeyError(event, kShutdownNoticeType, "RODOZIRIZ_USER_INIT_SHUTDOWN_INF", sUser);
    } else {
        SetKeyError(event, kUnexpectedShutdownType, "QVERR_UNEXPECTED_SHUTDOWN");
    }
    // The user is filled in only for an operator's shutdown; for the other kinds the log gets an
    // empty name.
    LogApiError(event, sUser.c_str(), 0, "");
    Broadcast(event.m_sText);
}

void CShutDown::AnnounceCancel()
{
    const std::string sUser = GetUser();
    CApiError event;
    SetKeyError(event, kShutdownNoticeType, "RODOZIRIZ_SHUTDOWN_ABORT_INF");
    event.AddErrorText(sUser.c_str());
    LogApiError(event, sUser.c_str(), 0, "");
    Broadcast(event.m_sText);
}

void CShutDown::CarryOut()
{
    // Recorded before anything is stopped; a failure here does not hold up the steps below.
    RecordSystemDown(m_Actions.clock.Now());
    ::sync();
    if (m_Actions.StopLibraryServices)
        m_Actions.StopLibraryServices();
    if (m_Actions.pActivities != nullptr) {
        const std::string sUser = GetUser();
        std::vector<ActivityInfo> activities;
        // The list is a snapshot, so an activity may be gone by the time it is looked up; a null
        // result is skipped, and the shared pointer keeps a found one alive during the stop call.
        m_Actions.pActivities->ListActivities(activities, true);
        for (const ActivityInfo& info : activities)
            if (std::shared_ptr<CGenericActivity> pActivity = m_Actions.pActivities->FindActivity(info.m_nActivityId))
                static_cast<IStoppable&>(*pActivity).StopWithReason(kStopReasonServerStop, sUser.c_str());
    }
    // The server is stopped before the host command goes out, and the sync after it flushes what
    // the stop itself wrote.
    if (m_Actions.FinalStop)
        m_Actions.FinalStop();
    ::sync();
    // A request that was sent ends the work here, so the host is not told twice; an empty function
    // or a false result falls through to the server's own command.
    if (m_Actions.SendHostCommand && m_Actions.SendHostCommand(m_bRestart))
        return;
    // Both the permission and a RunProgram function are needed; if either is lacking the host
    // stays up, although the server's work has already been stopped.
    if (!m_Actions.bHostPowerControl || !m_Actions.RunProgram) {
        // The installation keeps the host's power to the command service.
        g_PlatformLogger.LogMessage(CTranslatedLocalizedString("QVERR_HOST_POWER_CONTROL_OFF").m_sText.c_str(), 0,
                                    kShutdownLogWarning);
        return;
    }
    CApiError error;
    if (!m_Actions.RunProgram(HostPowerCommand(m_bRestart), error))
        LogApiError(error, "", 0, "");
}
