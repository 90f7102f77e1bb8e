// The server's application object: the values that the whole server program
// shares about itself (host name, version text), the configuration file, and
// the stop state with the start and stop of a run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "util/files/configfile.h"

class CApiError;

// Stop states of the application.
enum : int {
    kStopStateRunning = 0,
    kStopStateFinal = 1,          // the worker ends
    kStopStateClusterRestart = 2, // a new service cycle after the cluster link was lost
    kStopStateMountRestart = 3,   // a new service cycle after a storage mount failure
};

class CQvSystemApplication {
public:
    // Host name from the operating system, the server's version text; stop
    // state 0.
    CQvSystemApplication();
    CQvSystemApplication(const CQvSystemApplication&) = delete;
    CQvSystemApplication& operator=(const CQvSystemApplication&) = delete;

    // The getters return copies, so any thread may read while another sets.
    std::string GetHostName() const;
    void SetHostName(const std::string& sHostName);
    std::string GetVersionText() const;
    void SetVersionText(const std::string& sVersionText);

    // Reads the configuration file named by g_pchConfigurationFileName into
    // the configuration-file member.  False with the reader's error (the path
    // added) when the file cannot be read.  Called once, by the worker's
    // main thread, before Start.
    bool Initialize(CApiError& error);
    // Runs until the stop state is final (1), then answers true; a final
    // stop requested before the call ends it at once.  Called once, by the
    // worker's main thread, after Initialize.
    bool Start(CApiError& error);

    // The one way to change the stop state, from any thread: a final stop
    // (1) is never replaced; any other state is set, and Start's wait is
    // woken.
    void SetStopState(int nState);
    int GetStopState() const { return m_nStopState.load(std::memory_order_acquire); }

    // The configuration file as Initialize read it.  Only for the worker's
    // main thread and the threads it starts after Initialize.
    const CConfigFile& GetConfigFile() const { return m_ConfigFile; }

private:
    mutable std::mutex m_Lock;
    std::string m_sHostName;
    std::string m_sVersionText;

    CConfigFile m_ConfigFile;

    std::atomic<int> m_nStopState{kStopStateRunning};
    // Start waits on m_StopChanged; SetStopState signals it under m_StopLock.
    std::mutex m_StopLock;
    std::condition_variable m_StopChanged;
};

// The server's own version text, the build's version of product 2 of the
// version table (verQV_SYSTEM_VERSION, "14.1.0.2"): reported in locate
// answers.  Usable during static initialisation.
const char* QvBuildVersionText();

// The process-wide application object.
extern CQvSystemApplication g_Application;
