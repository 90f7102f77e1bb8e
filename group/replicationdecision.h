// What a set's state here and at a member asks for: the comparison of two
// GrpBackupSet items (time stamp and flags) that both the set checks and
// the replication send make.
//
// Flags: 0x02 the set is marked deleted, 0x40 its copy is incomplete (a
// receive is under way or broke off), 0x100 it exists only as a deleted row,
// 0x200 its description did not load.
//
// Result: 0 nothing to do; 1 delete at the member; 2 have the member send
// here; 3 send to the member; 5 the state is unknown (a description did not
// load).  No state; any thread.
#pragma once

#include <cstdint>

struct GrpBackupSetList;

constexpr int64_t kReplicationSetDeleted = 0x02;
constexpr int64_t kReplicationSetIncomplete = 0x40;
constexpr int64_t kReplicationSetDeletedRow = 0x100;
constexpr int64_t kReplicationSetUnread = 0x200;

int DecideReplicationAction(const GrpBackupSetList& local, const GrpBackupSetList& peer);

// The types of the director's replication requests: the results above, the
// native-size exchange and the two group-wide exchanges.
namespace replicationtype {
constexpr int kNothing = 0;
constexpr int kDelete = 1;
constexpr int kPull = 2;
constexpr int kPush = 3;
constexpr int kNativeSizes = 4;
constexpr int kCorrupted = 5;
constexpr int kLdapSettings = 6;
constexpr int kTwoFactorUsers = 7;
}  // namespace replicationtype
