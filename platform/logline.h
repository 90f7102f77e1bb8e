// The system log's lines as they are copied to standard error, and the look
// at whether the system log can be reached at all.  Used by the logger
// (platform/logger.h); kept apart so that the line format is one function.
#pragma once

#include <chrono>
#include <string>

// The standard error form of one logged text: one output line per line of
// the text (an empty text gives one), each
//   "<UTC time, ISO 8601 with milliseconds> <identity>[<pid>] <level>: <line>\n"
// e.g. "2024-03-01T09:15:02.417Z Qv-System[812] error: text".  Carriage
// returns are dropped; the level is LogLevelName of the syslog priority.
std::string FormatLogLines(std::chrono::system_clock::time_point tWhen, int nPriority,
                           const char* pszIdentity, long nPid, const char* pszText);

// The name of a syslog priority: "emergency", "alert", "critical", "error",
// "warning", "notice", "info", "debug"; "error" for any other value.
const char* LogLevelName(int nPriority);

// True when a log daemon listens on the local socket at the path: a
// datagram or a stream connection to it succeeds (the two kinds the C
// library's syslog uses).  Never blocks for long: a local connect answers
// at once.
bool IsLogSocketReachable(const std::string& sPath);

// Writes the whole text to standard error in as few writes as it takes; an
// error (a closed descriptor, a full disk) is ignored.
void WriteToStandardError(const std::string& sText);
