// What one backup set needs between this server and one group member,
// decided from the two servers' GrpBackupSet items of the set.
//
// The answer is a replication request type, or 0 for nothing to do:
//   5  either description could not be read (flags 0x200): set aside;
//   1  the member marked its copy deleted (0x02), or only this server's
//      deleted row is newer than the member's copy: delete at the member;
//   3  this server's copy is newer, or the member's copy is incomplete
//      (0x40) at the same change stamp: push to the member;
//   2  the member's copy is newer, or this server's copy is incomplete at
//      the same change stamp: pull from the member.
// A member item known only as a deleted row (0x100) asks for a push only
// when this server holds the set with a later change stamp.
//
// Thread safety: a pure function.
#pragma once

#include <cstdint>

struct GrpBackupSetList;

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

// Flag bits of a GrpBackupSetList item.
namespace replicationflag {
constexpr int64_t kDeleted = 0x02;
constexpr int64_t kIncomplete = 0x40;
constexpr int64_t kDeletedRowOnly = 0x100;
constexpr int64_t kUnreadable = 0x200;
}  // namespace replicationflag

int DecideReplicationAction(const GrpBackupSetList& local, const GrpBackupSetList& peer);
