#include "qvsystem/app/mountfailurestop.h"

#include "qvsystem/app/application.h"
#include "system/chain/activitymanager.h"
#include "system/notify/smtpsender.h"

CServerMountFailureStop g_ServerMountFailureStop;

bool CServerMountFailureStop::SendStopMail(const std::string& sSubject, const std::string& sBody,
                                           CApiError& error)
{
    return g_SmtpSender.SendToLocation(sBody, sSubject, error);
}

void CServerMountFailureStop::StopActivities(int nReason)
{
    // Every local activity, those of one client session (which share an id)
    // included; activities that would start before the run ends are
    // refused, as the storage they would work on is gone.
    g_Application.Activities().StopAllActivities(nReason, nullptr);
}

void CServerMountFailureStop::SetStopState(int nState)
{
    g_Application.SetStopState(nState, false);
}
