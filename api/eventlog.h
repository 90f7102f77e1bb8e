// The event log: the one way every part of the server records an error or a
// notice.  An event becomes a row of the system database's table event_log,
// or, when that is impossible, a line in the system log:
//
//   FAILED TO ADD EVENT: '<text>' (<extra text>) by user '<user>'
//
// Event types: 0 information, 1 warning, 2 error.  All texts are UTF-8; a null
// text is taken as empty.
//
// Logging never waits for the database.  AddEventLog, AddEventLogFor and
// LogApiError hand the row to the process's event writer thread through a
// bounded queue and return at once; the writer takes a connection of the
// process's database manager without waiting (DBManager::TryGetConnection)
// and inserts the row.  While every connection is held by its user (a
// transaction, a bulk insert) or being connected, the writer waits for one,
// trying again after short pauses, up to the connection wait
// (SetEventConnectionWait); the rows behind it wait in the queue.  When no
// connection works (none held, the database away), when the wait has passed
// or once the writer is stopped, the row becomes the system-log line; after
// a wait in vain the next rows do not wait until a connection has been free
// again.  When the queue is full the caller writes the system-log line
// itself.  The row's time is the time the event was handed over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;

// AddEventLog with the values of the error: type = severity class - 1
// (((type word >> 8) & 7) - 1), category = type word & 0xFF, error = number,
// text = the error's text.
void LogApiError(const CApiError& error, const char* pszUser, int64_t nExLong,
                 const char* pszExText);

// Records an event in the system database (database id 0).
void AddEventLog(int nType, int nCategory, int64_t nError, const char* pszText,
                 const char* pszUser, int64_t nExLong, const char* pszExText);

// The same in the database of the key.
void AddEventLogFor(long nKey, int nType, int nCategory, int64_t nError, const char* pszText,
                    const char* pszUser, int64_t nExLong, const char* pszExText);

// Writes the row on the connection now (or the system-log line when the
// connection is null, or when the event reports a failed insert into
// event_log: such an event is never inserted again).  The texts are cut to
// their columns (1,023 bytes for the texts, 19 for the user).  After the
// insert the error number and category go to the installed event hook.
void InsertEventLog(ApiDatabase* pDatabase, int nType, int nCategory, int64_t nError,
                    const char* pszText, const char* pszUser, int64_t nExLong,
                    const char* pszExText);

// Binds a text parameter; a text of size bytes or more is cut to at most
// size - 1 bytes, at the end of a whole UTF-8 character.
void SetLimitedTextParameter(ApiPreparedStatement& statement, const char* pszName,
                             const char* pszText, size_t nSize);

// Told the error number and category of every event inserted into
// event_log (on the thread that inserted it): the critical-status check,
// which the server installs at start-up (InstallCriticalStatusCheck,
// criticalstatus/criticalstatusmanager.h).  Null removes it; without a hook
// nobody is told.
using EventInsertedHook = void (*)(int64_t nError, int nCategory);
void SetEventInsertedHook(EventInsertedHook pfnHook);

// Waits until every event handed over so far has been written or logged:
// up to the connection wait when every connection is held (a caller that
// holds one itself therefore waits that long, and its events then go to the
// system log).
void FlushEventLog();

// How long the writer waits for a connection of an event's database while
// every one is held by its user (EVENT_LOG_CONNECTION_WAIT by default; 0 or
// less: not at all).  Tests change it.
void SetEventConnectionWait(std::chrono::milliseconds wait);
constexpr std::chrono::milliseconds EVENT_LOG_CONNECTION_WAIT{10000};

// Largest number of events waiting for the writer; more are logged to the
// system log at once.
constexpr size_t EVENT_LOG_QUEUE_LIMIT = 4096;
