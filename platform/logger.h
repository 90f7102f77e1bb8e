// System log writer: every program writes its log lines to syslog under an
// identity chosen by its program id.  A program in the foreground, and any
// program while no log daemon can be reached (a container, a fresh machine),
// also writes each line to standard error with its time and level, so that
// whoever started it sees why it stopped.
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
    // The line goes to syslog, and to standard error as well (in the form of
    // FormatLogLines, platform/logline.h) while the program is in the
    // foreground or the system log's socket cannot be reached; that is looked
    // at on the first line and then at most every kReachableCheckSeconds.
    // An installed sink takes the line instead of both.
    void LogMessage(const char* pszText, long nUnused, int nLevel);
    // As LogMessage, but never copied to standard error: for a line whose
    // news the program has already put on its terminal in words of its own
    // (a start that waits for its database).  Without a reachable system
    // log the line is not kept anywhere.
    void LogToSystemLog(const char* pszText, int nLevel);
    void CloseLog();

    // Syslog priority of a LogMessage level.
    static int PriorityOfLevel(int nLevel);
    // Syslog identity of a program id: 0 "Qv-System", 11 "qvcmdd",
    // "OMBRIX" for an id without a row.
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

    // True: the program runs in the foreground, every line also goes to
    // standard error.  Set by the program from its options before it starts
    // a thread; false by default.
    static void SetForeground(bool bForeground);
    // The local socket through which the system log is reached (the C
    // library's, "/dev/log", by default); the next line looks at it afresh.
    // Used by tests.
    static void SetSystemLogSocket(const std::string& sPath);
    // The default of SetSystemLogSocket.
    static std::string DefaultSystemLogSocket();

    static constexpr int kReachableCheckSeconds = 10;

private:
    // The line to the installed sink (false) or to syslog (true).
    static bool ToSinkOrSystemLog(const char* pszText, int nLevel);
};

extern CPlatformLogger g_PlatformLogger;
