// The time limit of a connection's channel start, and the clock the channels
// read their times from.
//
// A connection must complete its channel start (the first byte and, on an
// encrypted channel, the key exchange) within the handshake deadline,
// configuration value configid::kHandshakeDeadline (seconds).  The selector
// of the manager thread that serves the connection closes one that has not
// (CSocketSelect::Wait) and reports it through ReportOverdueChannelStart, at
// most once per source address and minute, so that a peer that opens
// connections and leaves them hanging cannot hold a thread share and buffers
// for long, nor flood the event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

// Milliseconds of a monotonic clock.
using ChannelClock = uint64_t (*)();

// Makes pfnClock the clock of every channel (null: PlatformClockCount, the
// default) and answers the clock it replaces (null for the default).  Tests
// install a clock of their own to move time on.
ChannelClock SetChannelClock(ChannelClock pfnClock);
// The channels' time now, in milliseconds of the installed clock.
uint64_t ChannelClockMs();

// The handshake deadline in milliseconds, read from the settings each call
// (a value outside the id's range reads as its default).
uint64_t ChannelStartDeadlineMs();

// Decides which closes of overdue channel starts are reported: one report
// per source address and interval, carrying the number of closes of that
// source since its previous report.  The table keeps at most a fixed number
// of sources; a new source then replaces the one reported longest ago.
// Safe to call from any thread.
class CChannelStartReports {
public:
    static constexpr uint64_t kIntervalMs = 60000;
    static constexpr size_t kMaxSources = 1024;

    explicit CChannelStartReports(size_t nMaxSources = kMaxSources);

    // Counts one close of a connection from nSource (IPv4, host byte order)
    // at tNow (channel clock).  True when a report is due now; nCloses is
    // then the number of closes it reports (this one and the source's closes
    // since its previous report).
    bool Count(uint64_t nSource, uint64_t tNow, uint64_t& nCloses);
    size_t GetSourceCount();

private:
    struct Source {
        uint64_t tReported = 0;
        uint64_t nUnreported = 0;
        std::list<uint64_t>::iterator position;  // in m_Reported
    };

    std::mutex m_Mutex;
    size_t m_nMaxSources;
    std::unordered_map<uint64_t, Source> m_Sources;
    // Sources by the time of their last report, most recent first.
    std::list<uint64_t> m_Reported;
};

// Counts the close of a connection from nPeer (IPv4, host byte order) whose
// channel start did not complete within nDeadlineMs, in the process-wide
// reports; when a report is due it writes the warning event
// "QVERR_CHANNEL_START_DEADLINE" (the deadline in seconds and the number of
// closes; the peer's address as extra text).  Must not be called under a lock
// of the transport's lists: it writes to the event log.
void ReportOverdueChannelStart(uint64_t nPeer, uint64_t nDeadlineMs);
