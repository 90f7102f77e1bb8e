// System log writer: every program writes its log lines to syslog under an
// identity chosen by its program id.
#pragma once

#include <functional>
#include <string>

class CPlatformLogger {
public:
    // Receives each logged line instead of syslog while installed
    // (priority is the syslog priority, e.g. LOG_ERR).
    using Sink = std::function<void(int nPriority, const char* pszText)>;

    CPlatformLogger() = default;
    CPlatformLogger(const CPlatformLogger&) = delete;
    CPlatformLogger& operator=(const CPlatformLogger&) = delete;
    ~CPlatformLogger();

    // openlog with the identity of g_nProductionID, LOG_PID, LOG_DAEMON.
    void OpenLog();
    // Level 0 information, 1 warning, anything else error; the long is unused.
    void LogMessage(const char* pszText, long nUnused, int nLevel);
    void CloseLog();

    // Syslog priority of a LogMessage level.
    static int PriorityOfLevel(int nLevel);
    // Syslog identity of a program id ("OMBRIX" for an id without a row).
    static const char* IdentityOf(int nProductionID);
    // Identity given to the last OpenLog (that of the current program id
    // before any OpenLog).
    static const char* CurrentIdentity();

    // Installs (or, with an empty sink, removes) the line receiver; returns
    // the previous one.  Returns only once no other thread is still writing a
    // line through the previous sink, so the caller may then destroy what it
    // wrote to.  Must not be called from inside a sink.  Used by tests;
    // production writes to syslog.
    static Sink SetSink(Sink sink);
};

extern CPlatformLogger g_PlatformLogger;
