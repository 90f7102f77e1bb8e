// The snapshot-storage commands and the cluster display.  Snapshot storage
// on the local ZFS pool needs four things: the advanced setting 79
// "UseSnapshot" at "1", a filer of kind 4 on "127.0.0.1", a volume on it and
// the location "/zdata/root/" on that volume.  Every function sends its
// requests over the connection; a reply's error goes into the record and
// the function fails.  Texts added on the way (" (text)") stay in the
// record, so a failure line shows every step that was missed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class CApiError;
class CQvSysConnection;

// "UseSnapshot" (id 79) is "1".  No such entry: a text added, false.
bool GetUseSnapshot(CQvSysConnection& connection, CApiError& error);
// Sets "UseSnapshot" to "1" or "0" with an update of that one entry.
bool SetUseSnapshot(CQvSysConnection& connection, bool bOn, CApiError& error);
// The id of the first filer of kind 4 on "127.0.0.1"; -1 when none (text
// added) or the request failed.
int64_t FindSnapshotFiler(CQvSysConnection& connection, CApiError& error);
// Sets that filer's password (parameter 2).
bool SetSnapshotFilerPassword(CQvSysConnection& connection, const std::string& sPassword, CApiError& error);
// Adds the local ZFS filer with user "root" and the password.
bool AddSnapshotFiler(CQvSysConnection& connection, const std::string& sPassword, CApiError& error);
// The id of the first volume of the filer; -1 when none (text added) or the
// request failed.
int64_t FindSnapshotVolume(CQvSysConnection& connection, int64_t nFilerId, CApiError& error);
// Adds the volume "storage" at "/" on the filer.
bool AddSnapshotVolume(CQvSysConnection& connection, int64_t nFilerId, CApiError& error);
// The location "/zdata/root/" is on the volume.  No such location: text
// added, false.
bool IsSnapshotLocationOnVolume(CQvSysConnection& connection, int64_t nVolumeId, CApiError& error);
// Puts the location on the volume (every other field sent back as read).
bool SetSnapshotLocationVolume(CQvSysConnection& connection, int64_t nVolumeId, CApiError& error);
// "1" when all four things are in place, else "0": a missing piece and a
// failed or refused request alike.
std::string GetSnapshotStorageStatus(CQvSysConnection& connection);
// Switches snapshot storage on (the text begins with '1') or off: looks up
// all four things, sets the setting when it differs from the wish, and when
// switching on creates what is missing (so a run that fails after the
// setting leaves it on).  pPassword: the storage host's password for a new
// filer, or null.
bool SetSnapshotStorageSupport(CQvSysConnection& connection, const std::string& sSwitch,
                               const std::string* pPassword, CApiError& error);
// "<node>: <state>" a line, in the reply's order; nothing when the request
// fails.
void PrintClusterStatus(CQvSysConnection& connection, std::ostream& out);
