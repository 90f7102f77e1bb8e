// Where the events of the tool's transport go (api/eventlog.h): the tool has
// no database, and its own message on standard error already tells what
// failed, so standard error carries that message alone.
#pragma once

#include <cstdint>

// An api/eventlog.h sink: each warning (type 1) and error (above 1) becomes
// one line of the system log, "<text> (<extra text>)" (without the brackets
// when there is no extra text), at its level; information (the transport's
// connection records) is kept nowhere.  Nothing reaches standard error.  Installed by the tool before any thread
// starts.  Any thread.
void ToolEventSink(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                   int64_t nExLong, const char* pszExText);
