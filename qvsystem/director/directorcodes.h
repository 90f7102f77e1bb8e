// The director request codes and, for each operation the remote director
// forwards, its row: the code it sends, the text a failed exchange writes
// to the event log (null: none), whether the operation's name is added to
// the error it copies to its caller, and whether it returns silently when
// there is no director link.  The order of every code's arguments and
// results is the packing in remotedirector.cpp and its mirror in the
// executor; the compound values are packed by the functions below, shared
// by both sides.
#pragma once

#include <cstdint>

#include "qvsystem/director/directorargs.h"
#include "qvsystem/director/directorrecords.h"

namespace directorcode {
constexpr int32_t kInvalidateInternalCustomerList = 1;
constexpr int32_t kcanConnect = 3;
constexpr int32_t ktryLoginShort = 4;
constexpr int32_t ktryLogin = 5;
constexpr int32_t kLockBackupSet = 6;
constexpr int32_t kUnlockBackupSet = 7;
constexpr int32_t kSetActivityOwnership = 8;
constexpr int32_t kPersistentLock = 9;
constexpr int32_t kPersistentUnlock = 10;
constexpr int32_t kIsClientToolEnabled = 15;
constexpr int32_t kgetSystemActivitiesState = 17;
constexpr int32_t ksetSystemActivitiesState = 18;
constexpr int32_t kAddBackupSize = 19;
constexpr int32_t kSubBackupSize = 20;
constexpr int32_t kSetBackupSize = 21;
constexpr int32_t kDelBackupSize = 22;
constexpr int32_t kGetStoredSize = 24;
constexpr int32_t kUpdateBackupSize = 25;
constexpr int32_t kBoxRegistration = 26;
constexpr int32_t kGetBoxSize = 27;
constexpr int32_t kGetSetQvSize = 28;
constexpr int32_t kGetSetProtSize = 29;
constexpr int32_t kCheckVersion = 31;
constexpr int32_t kgetSystemActivitiesEnabled = 32;
constexpr int32_t ksetSystemActivitiesEnabled = 33;
constexpr int32_t kForceOperatorRefresh = 34;
constexpr int32_t ksetRecoveryStatus = 36;
constexpr int32_t kgetRecoveryStatus = 37;
constexpr int32_t kNextRecovery = 38;
constexpr int32_t kisRecovery = 39;
constexpr int32_t kNextSysAdm = 40;
constexpr int32_t kupdateSysAdmin = 41;
constexpr int32_t kgetNextSysID = 42;
constexpr int32_t kgetSysID = 43;
constexpr int32_t ksetSysID = 44;
constexpr int32_t kNextHealing = 45;
constexpr int32_t kUpdateHealing = 46;
constexpr int32_t kNeedHealing = 47;
constexpr int32_t kgetCurrentTime = 49;
constexpr int32_t kgetExternalIpAddrs = 50;
constexpr int32_t kgetDirectorStatus = 51;
constexpr int32_t kregisterSysAdmin = 52;
constexpr int32_t kupdateLeafStatus = 53;
constexpr int32_t kIsPersistentLocked = 54;
constexpr int32_t ksetPersistentLockStatus = 55;
constexpr int32_t kUpdateBoxLibSize = 57;
constexpr int32_t kisStorageLocked = 58;
constexpr int32_t kReplicationCheckClient = 59;
constexpr int32_t kReplicationCheckBackupset = 60;
constexpr int32_t kReplicationNextRequest = 61;
constexpr int32_t kReplicationPutRequest = 62;
constexpr int32_t kReplicationAddBackupset = 63;
constexpr int32_t kreloadQvConfig = 64;
constexpr int32_t kInvalidateExtRootCache = 65;
constexpr int32_t kRetireStorageAdd = 66;
constexpr int32_t kRetireStorageCancel = 67;
constexpr int32_t kRetireStorageNext = 68;
constexpr int32_t kRetireStorageStatus = 69;
constexpr int32_t kRetireStorageProgress = 70;
constexpr int32_t kEnableExtLinkCache = 71;
constexpr int32_t kDisableExtLinkCache = 72;
constexpr int32_t kGetSetNativeSize = 74;
constexpr int32_t kSetBackupSizeNative = 75;
constexpr int32_t kCheckSizeCookie = 76;
constexpr int32_t kGetSizeCookie = 77;
constexpr int32_t kGetZekBandwidthPercentage = 79;
constexpr int32_t kCalculateQvSysGroupBandwidth = 80;
constexpr int32_t kCheckDeleteLock = 81;
constexpr int32_t ksetMaxStoredSize = 83;
constexpr int32_t kAddMonitoredErrors = 101;
constexpr int32_t kGetSizeInfo = 104;
constexpr int32_t kRequest2FAPasscode = 105;
constexpr int32_t kValidate2FAPasscode = 106;
constexpr int32_t kLowest = 1;
constexpr int32_t kHighest = 106;
}  // namespace directorcode

// The remote director's forwarded operations, in the order of kRemoteRows.
enum class RemoteOp {
#define QV_REMOTE_ROW(op, code, text, addName, quiet) op,
#include "qvsystem/director/remoterows.inc"
#undef QV_REMOTE_ROW
    kCount
};

struct RemoteRow {
    const char* pszName;       // the operation's name
    int32_t nCode;
    const char* pszEventText;  // null: a failure writes no event
    bool bAddName;             // the copied error gets " (name)"
    bool bQuietWithoutLink;    // without a link: return at once, no error, no event
};

const RemoteRow& RemoteRowOf(RemoteOp op);
// Every row, for tests.
const RemoteRow* RemoteRows(int& nCount);

// Leaf status words 5, 7, 9, 10 and 12 travel as int64, the others as int32.
constexpr bool LeafStatusWordIsInt64(int nWord)
{
    return nWord == 5 || nWord == 7 || nWord == 9 || nWord == 10 || nWord == 12;
}

// The compound values.  A replication request travels as five int32 (the
// fifth, which this system does not keep, as 0); a healing entry carries
// its resumed flag as the breakpoint's flag.
void DirectorArgPutHealing(DirectorArgCursor& cursor, const HealingEntry& entry);
void DirectorArgGetHealing(DirectorArgCursor& cursor, HealingEntry& entry);
void DirectorArgPutReplication(DirectorArgCursor& cursor, const ReplicationRequest& request);
void DirectorArgGetReplication(DirectorArgCursor& cursor, ReplicationRequest& request);
void DirectorArgPutRetire(DirectorArgCursor& cursor, const RetireStorageRequest& request);
void DirectorArgGetRetire(DirectorArgCursor& cursor, RetireStorageRequest& request);
void DirectorArgPutLeafStatus(DirectorArgCursor& cursor, const LeafStatusReport& report);
void DirectorArgGetLeafStatus(DirectorArgCursor& cursor, LeafStatusReport& report);
