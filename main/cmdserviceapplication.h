// The worker of qvcmdd: reads the configuration, then runs the listener on
// 127.0.0.1 with the transport's support threads until a stop.
//
//   CCommandServiceApplication app;
//   CApiError error;
//   if (!app.Initialize(pszConfigFile, error) || !app.Run(error)) ... exit 123 ...
//
// SetStop comes from the stop-signal relay's thread (program/stopsignals.h),
// never from a signal handler.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "main/cmdserviceconfig.h"

class CApiError;
class CCommandServiceSYSServer;

class CCommandServiceApplication {
public:
    // Reads the configuration file (ReadCommandServiceConfig; an unreadable
    // file leaves the defaults) and the listener's private key from its
    // protected file (program/protectedfile.h), and gives the settings to
    // g_CommandManager.  False with the error: a bad value of the file, a
    // key file that is missing, unsafe or unreadable, or one that holds no
    // usable RSA private key (g_CommandManager is not touched then).
    bool Initialize(const char* pszConfigFile, CApiError& error);

    // Starts the transport's clean-up pool, job pool and keep-alive
    // watchdog, then the listener and the maintenance thread, and waits until
    // both have ended; stops the support threads again.  True after a stop;
    // false with the listener's error when it could not start (the port
    // cannot be bound, the client user is unknown).  A stop requested before
    // Run is kept: Run then returns at once.
    bool Run(CApiError& error);

    // Stop state 1 (later calls do nothing) and the listener is closed so
    // that its accept loop ends.  Any thread.
    void SetStop();
    bool IsStopping() const { return m_bStop.load(); }

    const SCommandServiceConfig& Config() const { return m_Config; }

private:
    // Runs MaintenanceThread and SYSListenThread in one thread group and
    // waits until both have ended.
    void StartThreads(CApiError& listenError, bool& bServed);
    void MaintenanceThread();
    // The listener over g_CommandManager, until it is closed; bServed false
    // with the error when it could not start.
    void SYSListenThread(CApiError& error, bool& bServed);

    SCommandServiceConfig m_Config;
    std::atomic<bool> m_bStop{false};
    // Guards m_pListener; a leaf.
    std::mutex m_ListenerMutex;
    std::shared_ptr<CCommandServiceSYSServer> m_pListener;
};
