/*
 * Turns each reported event into a row and routes it to one of three places: an installed sink,
 * the writer's queue or, failing both, the system log. InsertEventLog bypasses sink and queue and
 * inserts on the caller's connection. The sink, the hook and the connection wait are process-wide
 * atomics, so they can be read on any thread without a lock.
 */
#include "api/eventlog.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "api/eventlogwriter.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"

namespace {

std::atomic<EventInsertedHook> g_pfnEventInserted{nullptr};
std::atomic<EventLogSink> g_pfnEventSink{nullptr};
std::atomic<long long> g_nConnectionWaitMs{EVENT_LOG_CONNECTION_WAIT.count()};

const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

// The row of an event handed over now.
EventRow MakeRow(long nKey, int nType, int nCategory, int64_t nError, const char* pszText,
                 const char* pszUser, int64_t nExLong, const char* pszExText)
{
    EventRow row;
    row.nKey = nKey;
    row.nTime = static_cast<long>(time(nullptr));
    row.nType = nType;
    row.nCategory = nCategory;
    row.nError = nError;
    row.nExLong = nExLong;
    row.sText = Text(pszText);
    row.sUser = Text(pszUser);
    row.sExText = Text(pszExText);
    return row;
}

} // namespace

void NotifyEventsInserted(const EventRow* pRows, size_t nRows)
{
    // Loaded once, so that removing the hook on another thread cannot turn the pointer null
    // between the test and the calls.
    if (const EventInsertedHook pfnHook = g_pfnEventInserted.load())
        for (size_t i = 0; i < nRows; ++i)
            pfnHook(pRows[i].nError, pRows[i].nCategory);
}

std::chrono::milliseconds EventConnectionWait()
{
    return std::chrono::milliseconds(g_nConnectionWaitMs.load());
}

void SetLimitedTextParameter(ApiPreparedStatement& statement, const char* pszName,
                             const char* pszText, size_t nSize)
{
    pszText = Text(pszText);
    size_t nLength = strlen(pszText);
    // With size 20, a longer text is first cut to 19 bytes. If byte 19 continues a two-byte
    // character begun at 18, the loop steps back once and 18 bytes remain.
    if (nLength >= nSize) {
        nLength = nSize > 0 ? nSize - 1 : 0;
        // Never keep the first bytes of a character whose rest is cut off:
        // step back over continuation bytes to the start of that character.
        while (nLength > 0 && (static_cast<unsigned char>(pszText[nLength]) & 0xC0) == 0x80)
            --nLength;
    }
    statement.SetString(pszName, std::string_view(pszText, nLength));
}

void InsertEventLog(ApiDatabase* pDatabase, int nType, int nCategory, int64_t nError,
                    const char* pszText, const char* pszUser, int64_t nExLong,
                    const char* pszExText)
{
    if (pDatabase == nullptr || IsFailedEventInsert(pszExText)) {
        LogFailedEvent(pszText, pszUser, pszExText);
        return;
    }
    // Key 0 has no effect here, since the caller has already chosen the connection.
    const EventRow row = MakeRow(0, nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
    // A failed insert is reported by the database layer itself.
    InsertEventRows(pDatabase, &row, 1);
    NotifyEventsInserted(&row, 1);
}

void AddEventLogFor(long nKey, int nType, int nCategory, int64_t nError, const char* pszText,
                    const char* pszUser, int64_t nExLong, const char* pszExText)
{
    // The sink takes precedence over the writer and is not told the key; null texts reach it as
    // empty strings.
    if (const EventLogSink pfnSink = g_pfnEventSink.load()) {
        pfnSink(nType, nCategory, nError, Text(pszText), Text(pszUser), nExLong, Text(pszExText));
        return;
    }
    EventRow row = MakeRow(nKey, nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
    // Add refuses only when the writer is stopping or its thread cannot start; a full queue counts
    // the event and still answers true. The caller's texts remain usable after the move because
    // the row holds copies.
    if (!EventLogWriter().Add(std::move(row)))
        LogFailedEvent(pszText, pszUser, pszExText);
}

void AddEventLog(int nType, int nCategory, int64_t nError, const char* pszText,
                 const char* pszUser, int64_t nExLong, const char* pszExText)
{
    AddEventLogFor(0, nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
}

void LogApiError(const CApiError& error, const char* pszUser, int64_t nExLong,
                 const char* pszExText)
{
    // A type word of 0x0305 gives type 2 (error) and category 5.
    AddEventLog(((error.m_nType >> 8) & 7) - 1, error.m_nType & 0xFF, error.m_nNumber,
                error.m_sText.c_str(), pszUser, nExLong, pszExText);
}

void FlushEventLog()
{
    EventLogWriter().Flush();
}

void ForgetEventLogWriterInChild()
{
    EventLogWriter().ForgetParentInChild();
}

void SetEventConnectionWait(std::chrono::milliseconds wait)
{
    // Negative waits are stored as 0, which makes the writer log rows at once instead of waiting
    // for a held connection.
    g_nConnectionWaitMs.store(wait.count() > 0 ? static_cast<long long>(wait.count()) : 0);
}

void SetEventLogSink(EventLogSink pfnSink)
{
    g_pfnEventSink.store(pfnSink);
}

void SetEventInsertedHook(EventInsertedHook pfnHook)
{
    g_pfnEventInserted.store(pfnHook);
}
