// The checks a backup set's root description answers before a session may
// change the set: whether the client's view of the set is current (the
// synchronisation check) and whether an initial backup still waits to be
// imported.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CDirDesc;

namespace extendfs {
class CExtendFSManager;
}

// Flags of a backup set's root description (CDirDesc::flags).
namespace dirdescflag {
constexpr uint64_t kReplicating = 0x02;        // a replication is writing the set
constexpr uint64_t kNotSynchronised = 0x04;    // the set must be synchronised first
constexpr uint64_t kAwaitingImport = 0x08;     // an initial backup waits to be imported
constexpr uint64_t kStartFlag10 = 0x10;        // kept for the client (a start's flag 0x80)
constexpr uint64_t kStartFlag20 = 0x20;        // kept for the client (a start's flag 0x200)
constexpr uint64_t kReplicatingGroup = 0x40;   // a group replication is writing the set
}  // namespace dirdescflag

// Seconds by which a client's time may run ahead of the stored one when the
// caller allows the tolerance (a clock change of one hour).
constexpr int64_t kSyncTolerance = 3600;

// True when the stored tree of the set sSetPath (a logical path, with or
// without a trailing separator) holds no data: below three levels of
// numbered directories (names that begin with a positive decimal number)
// nothing but "_dirdesc" is found.  Data lies only that deep, so a file
// higher up does not count.  Listings go through pFS with the default scan
// mode; a directory that cannot be listed counts as empty.  Without a file
// system (null pFS) nothing is known and the answer is false, so that the
// synchronisation check then compares the times.
bool IsBackupSetEmpty(extendfs::CExtendFSManager* pFS, const std::string& sSetPath);

// The synchronisation check of the set sSetPath, whose root description is
// desc, with its client's time t.  Only an empty set (IsBackupSetEmpty,
// through desc's file system) passes with t = 0 unchecked: a client that
// sends no time cannot overwrite a set whose content it has not seen.
// Otherwise, in this order:
//   flags 0x02 or 0x40: "QVERR_GROUP_REPLICATION_INPROCESS";
//   flag 0x04: "RODOZIRIZ_BSET_NOT_SYNC_ERR" + "SYNC Flag";
//   t equal to the stored time, or to it plus kSyncTolerance with
//   bTolerance: passes;
//   else "RODOZIRIZ_BSET_NOT_SYNC_ERR" + the stored time and t as local
//   dates (FormatLocalizedDate style 0) + "SYNC Time", also written to the
//   system log (level 0).
// Every refusal ends with sSetPath; errors have type 0x301.
bool CheckBackupSetSync(const CDirDesc& desc, const std::string& sSetPath, int64_t nTime, bool bTolerance,
                        CApiError& error);

// True when the description is marked as awaiting the import of an initial
// backup (flag 0x08).  With bReport the error is then set to
// "RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR" (type 0x301) followed by pszText
// when one is given.  False, error untouched, otherwise.
bool CheckInitialBackupImported(const CDirDesc& desc, CApiError& error, bool bReport, const char* pszText);
