/*
 * Runs the supervisor over a worker body, either directly or inside a detached process. On the
 * detached path the body and the exit status travel through two file-level variables.
 */
#include "program/daemonstart.h"

#include <cstdio>
#include <utility>

#include "platform/logger.h"
#include "platform/platform.h"
#include "program/supervisor.h"

namespace {

// The detached process's worker body and exit status (RunAsDaemon takes a
// plain function that returns nothing).
std::function<int()> s_fnDaemonWorker;
int s_nDaemonStatus = 0;

int Supervise(const std::function<int()>& fnWorkerBody)
{
    return service_main(ProcessSupervisorHooks(fnWorkerBody));
}

void DaemonMain(int, char**)
{
    s_nDaemonStatus = Supervise(s_fnDaemonWorker);
}

} // namespace

int RunSupervisedProgram(bool bDaemon, std::function<int()> fnWorkerBody, int argc, char** argv)
{
    CPlatformLogger::SetForeground(!bDaemon);
    if (!bDaemon)
        return Supervise(fnWorkerBody);
    // Must come before RunAsDaemon, because DaemonMain takes the body from this variable and has
    // no other way to receive it.
    s_fnDaemonWorker = std::move(fnWorkerBody);
    if (!RunAsDaemon(DaemonMain, argc, argv)) {
        std::fprintf(stderr, "Failed to start in the background\n");
        return 1;
    }
    return s_nDaemonStatus;
}
