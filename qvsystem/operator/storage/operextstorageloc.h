// The operator's storage locations (ExtStorageLoc, 622 version 6, table
// storage_locations): added, modified and listed.  Follows the handler
// contract of the operator table: fills the response or its error (0x301 a
// message key, 0x304 the database's failure) and returns 0.  Rights are the
// dispatcher's (the row: adding and modifying for the administrator,
// listing for every operator).  Runs on the operator connection's worker;
// takes no mutex of its own.  Changes are audited under the operator's user
// name (table 29).  A null dispatcher (a direct caller) audits with an
// empty user.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 2 lists every location, by ext_group_id, then id, after the
// usage figures were brought up to date (CClusterManager::
// UpdateStorageLocationUsage): fields 1-7 and 10-13 from the row, 8 the
// size and 9 the bytes in use of the file system at the path
// (GetFileSystemSpace; both 0 when it cannot be read, not an error).
//
// Operation 0 adds the request's items, in order.  First every item is
// checked (storageloc::CheckLocationPath; another location on the same file
// system, unless setting 51 is on, "QVERR_MULTI_STORAGE_LOG_ON_SAME_FS",
// earlier items of the request counted too; the file system's space,
// storageloc::CheckSpace; an existing label file "QVERR_EXIST_STORAGE_LABEL"
// with its path; a volume above 0 whose storage_volume row's path does not
// hold the location "QVERR_STORAGE_VOLUME_MISMATCH"; an existing data
// directory path + "data/", unless setting 51 is on,
// "QVERR_DIRECTORY_ALREADY_EXISTS" with its path) and its data directory
// made.  Then each item is inserted in one transaction with its id and its
// label (the path stored with a trailing "/", used_files one above the
// item's; CQvConfig::WriteStorageLabel): a failed insert or label write
// rolls the item back.  The first failure ends the request, and every data
// directory this request made for an item that got no row is removed again
// (directories that were there before stay).  When at least one item was
// added, or the list was empty, the locations are reloaded
// (CClusterManager::RefreshStorageLocations: this node, and every node from
// a cluster's director).
//
// Operation 1 modifies the locations named by the items' ids: total and
// guard size, maximum files, group and volume (never the path or the usage).
// Each item is checked first, in order, the first failure ending the request
// before anything is written: a volume above 0 that changes as in the add;
// a change into group -2 while the location's data directory or its link
// file exists "QVERR_EXPORT_PATH_NOT_EMPTY"; a change that leaves the old
// group without a location while a client or customer is assigned to it
// "QVERR_EXT_GROUP_CANNOT_EMPTY" (group 0 counts NULL as 0; the request's
// earlier moves counted); the space check of the add on the location's path.
// An id without a row is not checked (its update changes nothing).  Moves
// into or out of group -1 first take the director's exclusive lock over all
// backup sets (lock type 16, the "SUSPEND_STORAGE" activity's name; asked
// for at once, CQvDirector::LockBackupSetNow, so it displaces and waits for
// nobody), held until the body returns: refused while any backup-set lock
// is held (the director's refusal, "RODOZIRIZ_ACCESS_REVOKED_ERR" with the
// holder), or on a read-only server.
// Then the items are updated one by one (audited); the first failure stops
// there, the rows before stay.  In any case the locations are reloaded, and
// for each moved item whose update succeeded the retirement is queued (new
// group -1: CQvDirector::RetireStorageAdd) or cancelled
// (RetireStorageCancel).
//
// Any other operation: "QVERR_INVALID_OPERATION", nothing else.
int OperOnExtStorageLoc(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
