// The worker process of qvsystem_dc: signal traps, the encryption module's
// check, the configuration file name, then the application's Initialize and
// Start.  Its exit status tells the supervisor whether the run failed.
#pragma once

// Runs the encryption module's known-answer self-test once per process (a
// failure is logged), then answers the module's status; on false pszError
// names what failed.
bool InitEncryptionModule(const char*& pszError);

// The worker body.  Answers the worker's exit status: 0 after the
// application has stopped (kWorkerStoppedForGoodStatus instead when an
// operator's shutdown powered the host off, so that the supervisor ends
// too), and also after a failed encryption self-test
// (logged as "Failed to initialise encryption module: " and the module's
// text), so that the supervisor restarts the worker without counting it;
// kWorkerFailedStatus (123) when there is no configuration file name or
// Initialize or Start failed (the error printed and logged).  A stop signal
// reaches g_Application.SetStopState(1) through a relay thread, which ends
// before the body returns.
int WorkerMain();

// The service-control callback: 1 requests a final stop and reports status
// 3 (stopping); 2 reports the current status; other requests do nothing.
void ServiceCallback(int nRequest);
