// The enabled-tools word as the server hands it to a backup client, and the
// 6-byte tools block that carries it.  Pure computations: the quotas come
// from the client's clients_tools row (clienttools.h reads it).
#pragma once

#include <cstdint>
#include <ctime>

// Bits of the tools word with a meaning to the server.
namespace toolbit {
constexpr uint32_t kAlwaysOn = 0x00080022;          // bits 1, 5 and 19: set in every word sent
constexpr uint32_t kNeverSent = 0x00400008;         // bits 3 and 22: cleared in every word sent
constexpr uint32_t kLocalCapacity = 0x00010000;     // a local-only store (capacity above 0)
constexpr uint32_t kVuvLocal = 0x00020000;          // standby machines kept locally
constexpr uint32_t kVuvRemote = 0x00040000;         // standby machines on a remote standby server
constexpr uint32_t kVmRepNative = 0x01000000;       // VM replication by native size
constexpr uint32_t kVmRepCount = 0x02000000;        // VM replication by count
}  // namespace toolbit

// The client's quotas as the tools query answers them (NULLs already read as
// the defaults: local type 1, every other value 0).
struct ToolsQuotas {
    int64_t nLocalType = 1;            // which size the capacity limits: 0 protected, 1 stored, 2 native
    double dLocalCapacity = 0;         // GiB; 0 or less: no local-only store
    int64_t nVuvLocalCount = 0;
    int64_t nVuvRemoteCount = 0;
    double dVmRepNativeQuota = 0;      // read from the second message version on
    int64_t nVmRepCountQuota = 0;
};

// The word sent for the stored word (0 for a client without a row):
// kAlwaysOn set, kNeverSent and the flag bits cleared, then each flag bit
// set when its quota is above 0.  A stored kVuvLocal or kVuvRemote bit stays
// set.  bVmReplication (message versions 2 and up): kVmRepNative and
// kVmRepCount follow the VM-replication quotas; without it they pass as
// stored.
uint32_t HandedOutToolsWord(uint32_t nStored, const ToolsQuotas& quotas, bool bVmReplication);

// The low 16 bits of a clock value (seconds since 1970): the tools stamp.
uint16_t ToolsStamp(time_t tNow);

// The tools block: the word (least significant byte first) and the stamp
// (the same) in 6 bytes, scrambled with ScrambleBuffer (util/bytescrambler.h).
void MakeToolsBlock(uint32_t nWord, uint16_t nStamp, unsigned char (&block)[6]);

// The tools word of stored clients_tools.tools bytes: unscrambled, bytes 0
// to 3 least significant first (bytes 4 and 5 carry nothing read).
uint32_t StoredToolsWord(const unsigned char (&stored)[6]);
