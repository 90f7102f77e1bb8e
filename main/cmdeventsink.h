// Where the events of the command service go: it has no database, so the
// records of the transport and the listener (accepted and closed
// connections, refused peers, failed handshakes) never become rows.
#pragma once

#include <cstdint>

// The service's event log: warnings and errors become one system-log line
// each, "<text> (<extra text>)" (without the brackets when there is no
// extra text), at their level.  Any thread.
class EventLogManager {
public:
    void AddEventLog(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                     int64_t nExLong, const char* pszExText);
};

// The service's connection log: the information records of the transport
// (a connection accepted or closed) are accepted and kept nowhere.
class ConnectionLogManager {
public:
    void AddEventLog(int, int, int64_t, const char*, const char*, int64_t, const char*) {}
};

extern EventLogManager g_EventLogManager;
extern ConnectionLogManager g_ConnectionLogManager;

// An api/eventlog.h sink: information records go to g_ConnectionLogManager,
// warnings and errors to g_EventLogManager.  Installed by main before any
// thread starts.
void CommandServiceEventSink(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                             int64_t nExLong, const char* pszExText);
