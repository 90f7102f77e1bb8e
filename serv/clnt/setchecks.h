// What a backup client asks about its backup sets outside a session; each
// answers for the session's own client only (the ids come from the login,
// never from the request), returns 0 and puts every failure into the
// response's error (the dispatch contract of process/apiservermanager.h).
//
// CheckResendLib (4294, version 1; operation 0): the files of the request's
// set the client must send again, as items {file, generation, backup time}:
// first every link of the set (lib_files) whose library file is no longer
// active (public_files.status other than 1), with backup time 0; then every
// own file of the set (private_files) whose full signature is stored at
// least configuration id 65 times in private_files, counted over all
// customers while id 17 is on, over the session's customer otherwise.  A
// failed query answers the database's error: the first ends the request, the
// second keeps the items of the first.
//
// InitBackupStatus (4298, version 1; operation 0): for each request item in
// order, an answer item {set, 1} when the set's description loads and does
// not wait for an initial-backup import (flag 0x08).  A set number below 1,
// a missing or unreadable description and one awaiting its import are left
// out, without an error.
//
// NativeSetInfo (4386, version 3): operation 1 answers configuration id 20
// (native sizes collected) in the header.  Operation 2 lists, while id 20 is
// on, every backup_sets row of the client that has a qvset_size row and is
// active (1) or has a native size of 0 or more there, with that row's
// figures, by set number; a set without figures is not listed.  Operation 0 stores the request's items: a native size
// below 0, above 2^52 or no number counts as 0; a set without a qvset_size
// row gets one when its native size is above 0 (stored and library sizes
// 0), else the row's six native columns are updated (nothing when there is
// none); then the size store takes the native size and the set is queued
// for replication (kind 2).  The first failed statement ends the request
// with the database's error; rows written before it stay.
//
// CheckBackupSet (3900, version 2; operation 0): whether the set exists on
// this server.  A set number below 1: "QVERR_INVALID_DIR_LOCATION".  Under
// a shared lock of the set (type 1, the "CHECKBACKUPSET" activity name),
// held only while it checks: an existing set directory answers its
// description's synchronisation time (a description that cannot be loaded
// answers that error); a missing one "QVERR_SET_NOT_FOUND_ON_SYS" with the
// file system's text.  The lock is had at once or refused, never waited
// for (clientsetlock.h: a set another activity holds answers
// "ACCESS_DENIED_LOCKED_ERR" with the holder's name).
//
// BackupSizeCookie (5054, version 1; any operation): the director's size
// cookie of the set; empty, without an error, for a set the size store
// does not know.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnCheckResendLib(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnInitBackupStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
int SysOnNativeSetInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int SysOnCheckBackupSet(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnBackupSizeCookie(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// A reported native size as it is stored: below 0, above 2^52 or no number
// gives 0.
double StoredNativeSize(double dReported);
