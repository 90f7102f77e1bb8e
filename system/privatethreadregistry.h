// Where the code below the application finds the running after-backup
// processing activity (CPrivateThread), which the application object owns.
// The application registers it when it starts the activity and clears the
// registration before it stops it; until then (and in programs without
// one) the lookup answers null and callers queue nothing.
#pragma once

#include <memory>

class CPrivateThread;

// Makes pThread the registered activity (null clears).  Any thread.
void RegisterPrivateThread(std::shared_ptr<CPrivateThread> pThread);
// The registered activity, shared for the caller's use, or null.  Any thread.
std::shared_ptr<CPrivateThread> RegisteredPrivateThread();
