// The time limit of a connection's channel start, and the clock the channels
// read their times from.
//
// A connection must complete its channel start (the first byte and, on an
// encrypted channel, the key exchange) within the handshake deadline,
// configuration value configid::kHandshakeDeadline (seconds).  The selector
// of the manager thread that serves the connection closes one that has not
// (CSocketSelect::Wait) and reports it through ReportOverdueChannelStart, at
// most once per source address and minute (api/sourcereports.h), so that a
// peer that opens connections and leaves them hanging cannot hold a thread
// share and buffers for long, nor flood the event log.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Reports the close of a connection from nPeer (IPv4, host byte order) whose
// channel start did not complete within nDeadlineMs: the warning event
// "QVERR_CHANNEL_START_DEADLINE" (the deadline in seconds) through the
// process's source reports (ReportFromSource), which write it with the
// number of such closes and the peer's address.  Must not be called under a
// lock of the transport's lists: it writes to the event log.
void ReportOverdueChannelStart(uint64_t nPeer, uint64_t nDeadlineMs);
