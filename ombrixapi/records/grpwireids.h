// The ids that the group data messages of a replicated backup set name
// inside the set (application, directory, file, generation), checked before
// any stored path is built from them.  Every handler of these messages runs
// its message through one of the checks below first, so that no peer can
// name a level above the set's files or a hidden generation (stored under a
// negative generation).
//
// Usable ids: application, directory and generation 1 or more; a file 1 or
// more, or kGrpTimePushFileId (the directory's time-push file, whose GenID
// is its value, not a generation, and is not checked).  GrpCheckDir may also
// name the set's root (application 0, directory 0) and an application's
// level (directory 0); its elements are then applications or directories,
// 1 or more, and their values are not checked.
//
// A refusal sets "QVERR_INVALID_DIR_LOCATION" (type 0x301) into the error
// and returns false; the ids are then not to be used.  No state, any thread.
//
// The client-database session of a set id below 1 names dumps, not stored
// paths, in GrpCheckDir (application 0, the dump number as directory): it
// does not use CheckGrpDirectoryIds.  Its GrpFileData blocks (the dump
// number, from 1, as application, directory and file; the backup time as
// generation) pass CheckGrpFileIds.
#pragma once

#include <cstdint>
#include <vector>

#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"

class CApiError;

// The four ids of one stored file generation, as above.
bool CheckGrpStoredFileIds(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, CApiError& error);

// The account and client of a set question or start (GrpBackupSet,
// GrpReplication, a GrpReplicationStatus entry): both 1 or more.  The set
// id is not checked here (0 and below name the client's database dumps).
bool CheckGrpOwnerIds(int64_t nAccId, int64_t nBoxId, CApiError& error);

// The ids of a file block, a resume question and a file check.
bool CheckGrpFileIds(const GrpFileDataReq& request, CApiError& error);
bool CheckGrpFileIds(const GrpResumeInfoReq& request, CApiError& error);
bool CheckGrpFileIds(const GrpCheckFileReq& request, CApiError& error);

// The level a GrpCheckDir names and the ids of its elements: at the root and
// at an application's level the elements' ids; in a directory each element
// as a stored file (a time-push entry included).
bool CheckGrpDirectoryIds(const GrpCheckDirReq& header, const std::vector<GrpCheckDirList>& items, CApiError& error);
