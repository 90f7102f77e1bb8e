// Where the events of the command service go: it has no database, so the
// records of the transport and the listener (accepted and closed
// connections, refused peers, failed handshakes) never become rows.
#pragma once

#include <cstdint>

// An api/eventlog.h sink: warnings and errors become one system-log line
// each, "<text> (<extra text>)" (without the brackets when there is no
// extra text), at their level; information records (a connection accepted
// or closed) are dropped.  Installed by main before any thread starts.
void CommandServiceEventSink(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                             int64_t nExLong, const char* pszExText);
