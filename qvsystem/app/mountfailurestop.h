// How the server stops for a storage mount failure that the file-system
// monitor could not see end (IMountFailureStop, extendfs/filesysmonitor.h):
// the mail through g_SmtpSender to the system's notification address, every
// local activity of g_Application asked to stop with the monitor's reason
// (20) and no text (StopAllActivities: later starts are refused until the
// next run), then g_Application's stop state (3: a new service cycle
// once the run has ended).  InstallServerHooks installs
// g_ServerMountFailureStop.  No state; any thread.
#pragma once

#include "extendfs/filesysmonitor.h"

class CServerMountFailureStop : public IMountFailureStop {
public:
    bool SendStopMail(const std::string& sSubject, const std::string& sBody, CApiError& error) override;
    void StopActivities(int nReason) override;
    void SetStopState(int nState) override;
};

extern CServerMountFailureStop g_ServerMountFailureStop;
