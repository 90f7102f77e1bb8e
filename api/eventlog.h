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
// and inserts the queued rows of one database, up to 16 in one statement.
//
// - While every connection is held by its user (a transaction, a bulk
//   insert) or being connected, the writer waits for one, trying again after
//   short pauses, up to the connection wait (SetEventConnectionWait); the
//   rows behind it wait in the queue.  When the wait has passed the rows
//   become system-log lines, and the next rows do not wait until a
//   connection has been free again.
// - While the database cannot be reached (no connection works and none is
//   held, or the connection died under the insert) the rows wait in the
//   queue, and the writer tries again every second; they are written when
//   the database is back.  The database manager says once that the
//   database has gone and once that it is back (ombrixapi/dbmanager.h).  A
//   flush, and the writer's stop, do not wait for it: what it does not take
//   at once then becomes system-log lines.
// - Without a process manager, or a database of the key, the rows become
//   system-log lines.
// - While the queue is full (EVENT_LOG_QUEUE_LIMIT rows handed over and not
//   yet written, or 16 MiB of their texts) further events are counted, not
//   queued; one system-log line at error level says how many,
//   "QVERR_EVENT_QUEUE_FULL", once the queue has been written (or a minute
//   after the first, while it stays full).
// - Besides, the writer looks every second for the held-back counts of the
//   source reports (api/sourcereports.h) whose minute is over.
//
// The row's time is the time the event was handed over.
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

// Where the events of a program without a database go (the command
// service, the user tool): while a sink is installed, AddEventLog,
// AddEventLogFor and LogApiError hand every event to it on the calling
// thread, and nothing reaches the writer or the system log through this
// file.  The sink must not block for long and must not record events
// itself.  Null removes it.  Installed by the program's main before any
// other thread starts.
using EventLogSink = void (*)(int nType, int nCategory, int64_t nError, const char* pszText,
                              const char* pszUser, int64_t nExLong, const char* pszExText);
void SetEventLogSink(EventLogSink pfnSink);

// Waits until every event handed over so far has been written or logged,
// and the line of the events a full queue refused is written: up to the
// connection wait when every connection is held (a caller that holds one
// itself therefore waits that long, and its events then go to the system
// log); while the database is away, its rows go to the system log after one
// more try.
void FlushEventLog();

// In a child process just forked from a process with other threads: the
// event log forgets the parent's writer, whose lock a thread of the parent
// may have held at the fork (CEventLogWriter::ForgetParentInChild).  Never
// in a process whose other threads still run.
void ForgetEventLogWriterInChild();

// How long the writer waits for a connection of an event's database while
// every one is held by its user (EVENT_LOG_CONNECTION_WAIT by default; 0 or
// less: not at all).  Tests change it.
void SetEventConnectionWait(std::chrono::milliseconds wait);
constexpr std::chrono::milliseconds EVENT_LOG_CONNECTION_WAIT{10000};

// Largest number of events handed over and not yet written; more are
// counted in the writer's overflow line.
constexpr size_t EVENT_LOG_QUEUE_LIMIT = 4096;
