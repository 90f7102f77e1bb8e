// The set checks of group replication: this server's records of a backup
// set, or of every set of a client, compared with what each other member
// answers to GrpBackupSet (DecideReplicationAction), the differences queued
// on the director's replication queue as requests (sorted by account,
// client, set, type and member; urgent ones at the front), which the group
// replication thread then carries out.  The local director runs them as
// its ReplicationCheckBackupset and ReplicationCheckClient once the program
// installs them (InstallServerHooks, SetReplicationSetChecks).
//
// The set's (or the client's) lock (mode 1, kind 19) is held only while
// the local descriptions are read, never while a member is asked.  A member
// that cannot be reached or answers an error contributes nothing; its error
// goes to the event log with the set's or client's path and "checkBackupSet"
// or "checkQvClient".  Runs on the caller's thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;
struct GrpBackupSetList;

// One set.  A member that lacks it is sent it only when its description
// loads here and does not mark it deleted.  False with the error when the
// member list cannot be read (or names fewer than two members) or the
// set's lock is refused; else true.
bool checkBackupSet(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error, bool bUrgent);

// Every set of the client: the stored ones, its database dumps (set -2) and
// the deleted sets only backup_sets knows; each member answering without an
// error also gets a native-size exchange.  The active rows of sets no longer
// stored are deactivated first (CheckDBBackupSetActive).  While the client's
// folder cannot be looked at (a storage location that does not answer its
// probe, an error other than its absence) no row is deactivated and no
// member's set is pulled on the ground that it is missing here.  False as
// above.
bool checkQvClient(int64_t nAccountId, int64_t nBoxId, CApiError& error, bool bUrgent);

// The client by its serial number, then checkQvClient.  False with
// "QVERR_FAILED_TO_GET_QVBOX_INFO" (no such client),
// "QVERR_GROUP_CLIENT_NOT_SHARED" or the database's error.
bool ReplicationCheckClientBySerial(const std::string& sBoxSnum, CApiError& error, bool bUrgent);

// Sets active = 0 in backup_sets, and removes the qvset_size row, of every
// active set of the client whose number (above 0) is not among the local
// records.  With bFolderKnown false (the client's folder could not be
// looked at: an error other than its absence, or a storage location that
// does not answer its probe) nothing is changed.  A failing statement is
// logged with "CheckDBBackupSetActive" and ends it.
void CheckDBBackupSetActive(int64_t nBoxId, const std::vector<GrpBackupSetList>& local, bool bFolderKnown);
