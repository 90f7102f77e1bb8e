// Reports of events that a peer can cause as often as it likes before it has
// logged in: requests refused before a login, failed or overdue channel
// starts of accepted connections.  Each such event is reported at most once
// per source address, kind (the event's error number) and interval, with the
// number of events the report stands for, so that a hostile peer cannot
// flood the event log and nothing is lost of what it did:
//
// - the first event of a source and kind is reported at once (count 1);
// - later ones within the interval after the last report are counted;
// - once the interval is over, the counted events are reported: by the next
//   event of that source and kind (counting itself) or, when none comes, by
//   the event writer's pass over the table (ReportHeldBackFromSources),
//   which runs every second while the table holds entries;
// - an entry whose interval ends with nothing counted is forgotten.
//
// A report is the event's row (of its last occurrence) with its text
// followed by " (<count> from this address since the last report)" and the
// source's address as the extra text.  The message manager's receive path
// writes the first event of an entry as the event itself instead (its own
// text, no extra text, the connection's log number), as it writes the same
// event after a login (EFirstReport).  Times are the channel clock
// (ChannelClockMs, api/channelstart.h), which tests replace.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"

// The table of the reports: one entry per source address and kind, at most a
// fixed number of them; a new entry then replaces the one reported longest
// ago (whose counted events are reported first).  Safe to call from any
// thread.
class CSourceReports {
public:
    static constexpr uint64_t kIntervalMs = 60000;
    static constexpr size_t kMaxEntries = 4096;

    // A report due now: the source, the event of its last occurrence with the
    // extra number it was logged with, and how many events it stands for.
    struct SReport {
        uint64_t nSource = 0;
        CApiError event;
        int64_t nExLong = 0;
        uint64_t nCount = 0;
        // The first event of its entry, reported at once (nCount is 1).
        bool bFirst = false;
    };

    explicit CSourceReports(size_t nMaxEntries = kMaxEntries);

    // Counts one event from nSource (IPv4, host byte order) at tNow; its kind
    // is event.m_nNumber.  Appends to due the reports to write now: this
    // event's when it is reported (with the events counted since the
    // entry's last report), and an entry's counted events when the entry
    // had to make room.
    void Count(uint64_t nSource, const CApiError& event, int64_t nExLong, uint64_t tNow,
               std::vector<SReport>& due);

    // Appends the reports of the entries whose interval is over at tNow
    // (with bAll: of every entry that holds counted events, whatever its
    // interval) and forgets the entries whose interval ended with nothing
    // counted.
    void TakeHeldBack(uint64_t tNow, bool bAll, std::vector<SReport>& due);

    size_t GetEntryCount() const { return m_nEntries.load(); }

private:
    using Key = std::pair<uint64_t, int64_t>;  // source, kind
    struct KeyHash {
        size_t operator()(const Key& key) const
        {
            return std::hash<uint64_t>()(key.first * 1000003u ^ static_cast<uint64_t>(key.second));
        }
    };
    struct Entry {
        uint64_t tReported = 0;
        uint64_t nCounted = 0;  // events since the last report
        CApiError lastEvent;
        int64_t nLastExLong = 0;
        std::list<Key>::iterator position;  // in m_Reported
    };

    static SReport MakeReport(const Key& key, const Entry& entry, uint64_t nCount);
    // Reports the entry's counted events at tNow and moves it to the front.
    void ReportCounted(const Key& key, Entry& entry, uint64_t tNow, std::vector<SReport>& due);

    // Guards the entries; a leaf: due reports are written after it is
    // released.
    mutable std::mutex m_Mutex;
    size_t m_nMaxEntries;
    std::unordered_map<Key, Entry, KeyHash> m_Entries;
    // Entries by the time of their last report, most recent first.
    std::list<Key> m_Reported;
    std::atomic<size_t> m_nEntries{0};
};

// The row text of a report: the event's text and the count.
std::string SourceReportText(const CApiError& event, uint64_t nCount);

// How the first event of an entry is written: as a report with the count 1
// and the source's address (kCounted: channel starts, which carry no
// connection log number), or as the plain event (kPlainEvent: the message
// manager's events, whose log number names the connection).
enum class EFirstReport { kCounted, kPlainEvent };

// Counts the event from nSource in the process's table and writes the
// reports that are due (LogApiError with an empty user, nExLong, the
// report's text and the source's address as the extra text; the first of an
// entry as first says).  Must not be called under a lock of the transport's
// lists: it writes to the event log.
void ReportFromSource(uint64_t nSource, const CApiError& event, int64_t nExLong,
                      EFirstReport first = EFirstReport::kCounted);

// Writes the process table's reports whose interval is over (with bAll:
// every counted event, as the program does when it stops).  The event
// writer calls it every second while SourceReportsWaiting() is true.
void ReportHeldBackFromSources(bool bAll);
bool SourceReportsWaiting();
