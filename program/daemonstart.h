// The last step of a daemon's main: the supervisor over the worker body, in
// the foreground or detached.
#pragma once

#include <functional>

// Runs service_main(ProcessSupervisorHooks(fnWorkerBody)).  In the
// foreground (bDaemon false) every line of the system log is also written
// to standard error for whoever started the program; with bDaemon the
// process detaches first (RunAsDaemon: standard streams on the daemon's
// output files, double fork, new session) and the supervisor runs in the
// detached process.  Answers the exit status of the process that returns:
// the supervisor's, or a worker's; 1 with "Failed to start in the
// background" on standard error when the program could not detach (nothing
// forked then).  Once per process, on the main thread, before any other
// thread starts.
int RunSupervisedProgram(bool bDaemon, std::function<int()> fnWorkerBody, int argc, char** argv);
