// The response file of an outside snapshot agent: which folder inside its
// snapshot holds each storage location's copy of the backup-set folder.
//
// Format: text lines ended by line feed or carriage return (any mix; empty
// lines are skipped; at most 4095 characters a line).  Each line is a
// decimal location id, white space, and the folder's path, which runs to
// the end of the line:
//
//   5 /snap/pool1/.zfs/snapshot/s17/data/1/12/34/2/
//   9 /snap/pool2/.zfs/snapshot/s17/data/1/12/34/2/
//
// The first line names the primary location of the snapshot view.  Every
// path must be canonical (absolute, no "." or ".." component, no doubled
// separator, no symbolic link on the way: the system's resolution of the
// path is the path itself, so the folder must exist) and, when snapshot
// agent roots are configured (Settings().GetSnapshotAgentRoots()), lie
// below one of them: a response must not point the readers of a set at
// other folders of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;

struct SnapshotInfoEntry {
    int64_t nLocationId = 0;
    std::string sPath;
};

// The longest line, without its line end.
constexpr size_t kSnapshotInfoMaxLine = 4095;
// The largest response file read.
constexpr int64_t kSnapshotInfoMaxFile = 16 * 1024 * 1024;

// The entries of the text, in order.  False, with "QVERR_INVALID_SNAP_INFO_FILE"
// (type 0x301) and the offending line (its first 4095 characters for a
// longer one) as argument, for a line that does not start with a digit,
// whose id does not fit 64 bits or repeats an earlier line's, whose path is
// not allowed (IsAllowedSnapshotPath), or that is longer than 4095
// characters; with the argument "<NULL>" when there is no line.  vOut is
// unchanged on failure.
bool ParseSnapshotInfo(const std::string& sText, const std::vector<std::string>& roots,
                       std::vector<SnapshotInfoEntry>& vOut, CApiError& error);
// ParseSnapshotInfo of the file's contents.  A file that cannot be opened
// or read fails with the system error and the file's path; a file above
// kSnapshotInfoMaxFile bytes with "QVERR_INVALID_SNAP_INFO_FILE" and the
// path.
bool ReadSnapshotInfoFile(const std::string& sFile, const std::vector<std::string>& roots,
                          std::vector<SnapshotInfoEntry>& vOut, CApiError& error);
// Whether the path is canonical (see above) and, with roots, equal to or
// below one of them (each root taken as the system resolves it when it
// exists, else as written).
bool IsAllowedSnapshotPath(const std::string& sPath, const std::vector<std::string>& roots);
