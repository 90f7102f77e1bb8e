// After a test's run of the program's Start, which stops the process-wide
// job pool, connection clean-up and the link handlers (command link,
// archiving server, native archive, standby-VM servers, group members) on
// its way out: starts them again, so the cases that follow in the same
// process are served as before.
#pragma once

#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "group/groupconnection.h"
#include "system/links/commandlink.h"
#include "system/links/nativearchiveconnection.h"
#include "system/links/zekprotocol.h"
#include "vuv/vuvlink.h"

inline void RestartProcessPools()
{
    g_AsyncHandler.Start();
    g_ManagerCleanup.Start();
    g_morvaManagerHandler.Reset();
    g_zekManagerHandler.Reset();
    g_NativeArchiveManagerHandler.Reset();
    g_vuvManagerHandler.Reset();
    GroupManagerHandler().Reset();
}
