// The ZFS plug-in's own text log: one file, set up once per process by
// Logger::Initialize, with five older copies kept beside it.
//
//   if (Logger::Enabled(Logger::DEBUG)) {
//       Logger line(Logger::DEBUG);
//       line << "ListVolumes: called.";
//   }                                   // written (and flushed) here
//
// Logging is off unless ARRLIB_BSD_ZFS_LOGLEVEL is set.  The file is
// ARRLIB_BSD_ZFS_LOGFILE, else "arrlib-freebsdzfs.log" in the working
// directory.  A file at one of those names that is not a log of this
// plug-in (a symbolic link, something that is not a regular file, a file of
// another owner, or one whose first line is not the banner) is never
// emptied, replaced, renamed or removed: rotation leaves it and what would
// move onto it where they are, and when it stands at the log's own name
// logging stays off.
#pragma once

#include <pthread.h>

#include <sstream>
#include <string>

class Logger {
public:
    enum LogLevel { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3 };

    // Starts a line; when the level is enabled the time, process id,
    // thread id and level tag are put into it at once.
    explicit Logger(LogLevel level);
    // Writes the line and a line feed to the open log file and flushes it,
    // under m_LogFileStream_Lock; nothing when the level is disabled or no
    // file is open.  Never reports an error.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Callers test this before formatting anything for a line.
    static bool Enabled(LogLevel level) { return m_AppLogLevel >= level; }

    template <class T> Logger& operator<<(const T& value)
    {
        if (Enabled(m_Level))
            m_Text << value;
        return *this;
    }

    // Sets the log up once per process.  Level variable unset: logging off,
    // true, no file touched.  Otherwise the level ("ERROR", "WARN", "INFO",
    // "DEBUG", exactly; anything else WARN), rotation, a new file (owner
    // read and write only, opened without following a symbolic link) with
    // its header.  A foreign file at the log's name: logging off, true,
    // nothing touched.  False when the file cannot be opened; the set-up is
    // then tried again at the next call and lines go nowhere meanwhile.
    // Called by one thread before any other log use (the plug-in's
    // Initialize).
    static bool Initialize();
    // The value of ARRLIB_BSD_ZFS_LOGFILE when set, else the default name.
    static void GetLogFilename(std::string& sOut);
    // The current local time as "%Y-%m-%d %H:%M:%S".
    static void GetTime(std::string& sOut);
    // Shifts path.4 .. path.1 and path one number up and removes path.5,
    // each only when IsArrlibLogfile holds for it, and never onto a name
    // where something still stands.  True when every name passed the test.
    static bool RotateLogfiles(const std::string& sPath);
    // True when nothing stands at the name, or an empty regular file of this
    // process's owner, or such a file whose first line is the banner.  A
    // symbolic link, a directory or another kind of file, a file of another
    // owner or one that cannot be read: false.
    static bool IsArrlibLogfile(const std::string& sPath);

    static int m_AppLogLevel;     // highest level written; -1: off
    static bool m_bInitialized;   // set-up done (also with logging off)
    static int m_LogFileStream;   // descriptor of the open log; -1: none
    static pthread_mutex_t m_LogFileStream_Lock; // held while a line is written

private:
    LogLevel m_Level;
    std::ostringstream m_Text;
};
