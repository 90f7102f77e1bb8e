/*
 * Carries the node stopper's requests to g_Application, one call each; no state is kept here, so
 * pairing a pause with its resume is up to the caller.
 */
#include "qvsystem/app/nodestopperhost.h"

#include "qvsystem/app/application.h"
#include "system/chain/genericactivity.h"

CServerNodeStopperHost g_ServerNodeStopperHost;

void CServerNodeStopperHost::PauseListeners()
{
    g_Application.PauseListeners();
}

void CServerNodeStopperHost::ResumeListeners()
{
    g_Application.ResumeListeners();
}

void CServerNodeStopperHost::StopServer()
{
    g_Application.SetStopState(kStopStateFinal, false);
}

void CServerNodeStopperHost::ListLocalActivities(std::vector<ActivityInfo>& out)
{
    g_Application.Activities().ListActivities(out, true);
}
