// Where the code below the application reads the application's stop state
// (0 while it runs; 1 final stop, 2 and 3 restarts).  The server program
// installs its probe at start-up (InstallServerHooks); without one the state
// reads 0.
#pragma once

#include <functional>

// Installs the probe (an empty one removes it).  Before the threads that
// read it start, or from a test.
void SetApplicationStopProbe(std::function<int()> probe);
// The probe's answer, 0 without one.  Any thread.
int ApplicationStopState();
