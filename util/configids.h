// The server's configuration values: the one list of their ids (the keys of
// the configuration rows), built-in defaults and allowed ranges.  The
// configuration store (CQvConfig) starts from these defaults; the settings
// interface (util/settings.h) reads them when no store is installed.
#pragma once

namespace configid {
// Handshake deadline: seconds a connection has to complete its channel start
// (the first byte and the key exchange) before it is closed; 1 to 3600.
constexpr int kHandshakeDeadline = -29;
// File API configuration flag (handed to platformfs::g_FileApiConfig).
constexpr int kFileApiFlag = -14;
// Slot count of the directory limiter.
constexpr int kDirectoryLimiterSlots = 10;
// Plain (unencrypted) connections allowed when not 0.  They carry logins in
// the clear: refused unless an installation sets this to 1.
constexpr int kAllowUnencrypted = 14;
// Largest number of bytes per socket send call, 0 = no limit.
constexpr int kMaxSendBytes = 16;
// Socket send and receive buffer size, 0 = the system's.  Its own rule
// applies on top (CQvConfig::GetTCPBufferSize): below 34752 reads as 0,
// negative or 34752000 and above as 34752000.
constexpr int kSocketBufferSize = 90;
// Connections per message-handling thread.
constexpr int kMaxCommManPerThread = 98;
// Connections per processing thread.
constexpr int kMaxCommManPerProcThread = 99;
}  // namespace configid

// One configuration value with a built-in default.
struct ConfigIdEntry {
    int nId;
    // Text of the default.
    const char* pszDefault;
    // A ranged value outside [nMin, nMax] reads as the default.
    bool bRanged;
    long nMin;
    long nMax;
};

// Every configuration value with a built-in default, in id order.
inline constexpr ConfigIdEntry kConfigIds[] = {
    {configid::kHandshakeDeadline, "120", true, 1, 3600},
    {configid::kFileApiFlag, "0", false, 0, 0},
    {configid::kDirectoryLimiterSlots, "5", false, 0, 0},
    {configid::kAllowUnencrypted, "0", false, 0, 0},
    {configid::kMaxSendBytes, "0", false, 0, 0},
    {configid::kSocketBufferSize, "0", false, 0, 0},
    {configid::kMaxCommManPerThread, "100", true, 1, 100},
    {configid::kMaxCommManPerProcThread, "10", true, 1, 10},
};

// The entry of an id; null when the id has no built-in default.
const ConfigIdEntry* FindConfigId(int nId);
// The text of the id's default; empty when it has none.
const char* ConfigDefaultText(int nId);
// The numeric default (atol of its text); 0 when it has none.
long ConfigDefaultLong(int nId);
// nValue, or the id's numeric default when the id is ranged and nValue lies
// outside its range.
long ConfigValueInRange(int nId, long nValue);
