// The rows of the system status list (SysStatusList) made from what each
// source of the process reports: activities, pooled database connections,
// the two library threads, the debug tables, the director's locks and its
// group-replication work list, the socket transfer rates.  Each function
// appends its rows, built from zeroed records with only the fields of its
// kind set; none takes a lock or reads a source itself (OperOnSysStatus
// collects, these convert).
//
// Fields of SysStatusList that are 32 bits wide take the low 32 bits of a
// wider value.  Name fields (field 6) are cut at a character boundary to
// what the record carries (CQvSApiServer::SetStatusName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ActivityInfo;
struct DBConnectionState;
struct LockListItem;
struct ReplicationRequest;
struct SysStatusList;

namespace statusrows {

// Row kinds besides the listeners' (50, 52, 53), the cluster links' (51)
// and the activities' (their type ids, 101 and up).
constexpr int32_t kDatabaseKind = 2;
constexpr int32_t kSocketKind = 3;
constexpr int32_t kThreadKind = 4;
constexpr int32_t kLockKind = 5;
constexpr int32_t kObjectKind = 6;
constexpr int32_t kReplicationKind = 7;
// The private library thread's activity type: reported by its own row.
constexpr int32_t kPrivateThreadActivityType = 109;

// One row per activity but those of the private library thread's type, in
// the given order: type id, queued items, queued bytes, start time,
// description, owner name (the client number it was started for), id.
void AppendActivityRows(const std::vector<ActivityInfo>& activities, std::vector<SysStatusList>& out);

// One row (kind 2) per pooled connection: its number, 0, the last
// statement's time, the last statement's text, prefixed "Bad Connection: "
// when the connection is not valid (state below 0).
void AppendDatabaseRows(const std::vector<DBConnectionState>& states, std::vector<SysStatusList>& out);

// The library thread rows (kind 4): the translated "STATUS_INFO_PUB_THREAD"
// or "STATUS_INFO_PRI_THREAD" with the count of queued entries.
void AppendPublicThreadRow(size_t nQueued, std::vector<SysStatusList>& out);
void AppendPrivateThreadRow(size_t nQueued, std::vector<SysStatusList>& out);

// One row of the kind (4 the threads' last positions, 6 the tracked
// objects' histories) per entry in key order: the text, the key as id.
void AppendDebugRows(int32_t nKind, const std::map<long, std::string>& entries, std::vector<SysStatusList>& out);

// One row (kind 5) per lock entry in the given order: account, client and
// set ids, the owner text, the kind text as name, the lock's id (0 for a
// persistent lock).
void AppendLockRows(const std::vector<LockListItem>& locks, std::vector<SysStatusList>& out);

// The text of a group-replication work kind: 1 "Delete", 2 "Send",
// 3 "Receive", 4 "Sync Native Size", 5 "Corrupted", else "Unknown".
const char* ReplicationKindText(int32_t nKind);
// One row (kind 7) per work entry, numbered from 0: account, client and
// set ids, the kind's text, the entry's position ("%d") as name, the
// member id.
void AppendReplicationRows(const std::vector<ReplicationRequest>& work, std::vector<SysStatusList>& out);

// The socket row (kind 3): received and sent bytes per second in KiB
// (integer division by 1024), the time, "Socket thread(s)".
void AppendSocketRow(uint64_t nReceivedRate, uint64_t nSentRate, int64_t nNow, std::vector<SysStatusList>& out);

} // namespace statusrows
