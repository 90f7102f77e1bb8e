// StorageFiler (5156, version 1) and StorageVolume (5158, version 2): the
// storage arrays (filers, table storage_filer, audit table 51) the server
// snapshots and their volumes (table storage_volume, audit table 52).
//
// Both always return 0; every outcome is in the response's error.  Items are
// worked in request order and the first failure ends the request: its error
// stays in the response, the changes of earlier items stay (each audited
// change stands alone, no transaction spans a request).  An empty request
// list does nothing and answers no error.  Rights are the dispatcher's:
// every operation is the administrator's.
//
// OperOnStorageFiler:
//   0  add each item: an address (filer_addr) another filer has is refused
//      ("QVERR_FILER_NAME_DUPLICATE"); else an audited insert (filer_id from
//      the database, remark filer_id, filer_type, filer_addr)
//   1  delete each item's filer: one with volumes is refused
//      ("QVERR_STORAGE_FILER_IN_USE", {0} its id); else an audited delete
//   2  modify each item's filer by filer_id: the address check against the
//      other filers, then an audited update of every column
//   3  list every filer by filer_id (request items ignored)
// The password of the kinds that log in (1, 21, 3, 4, 5: filer_param2) is
// kept only in the stored-secret form: one sent without a known scheme
// prefix ("aes-256-cbc$", "aes-128-cbc$") is encoded (type 4) before it is
// stored; a modify that sends it empty keeps the stored one; lists send it
// empty; it never reaches a log or an audit remark.  The script kinds'
// filer_param2 (a script name) is stored and listed as sent.
//
// OperOnStorageVolume:
//   0  add each item: a name its filer has already is refused
//      ("QVERR_VOLUME_NAME_DUPLICATE"); else an audited insert (remark
//      vol_id, filer_id, vol_name, vol_path); the filer need not exist
//   1  delete each item's volume: one that holds a storage location is
//      refused ("QVERR_STORAGE_VOLUME_IN_USE", {0} its id)
//   2  modify each item's volume by vol_id: the name check against the
//      filer's other volumes; every storage location on the volume must lie
//      inside the new vol_path (CQvFileSysMonitor::IsPathInside), the first
//      that does not refuses ("QVERR_STORAGE_VOLUME_MISMATCH", {0} the new
//      path, {1} the location's); then the audited update
//   3  list every volume by vol_id
//   4  per item, the volumes its filer's array reports (CStorageAccess::
//      ListVolumes through the kind's plug-in), each an answer item with
//      vol_id 0, the filer's id and empty paths; a filer without a row, or
//      of a kind other than 1, 21, 3, 4, 5, adds nothing; a failed listing
//      ends the request with the access's error, earlier items kept
// Another code: "QVERR_INVALID_OPERATION".  Checks refused: type 0x301 with
// the key's number and text; statement failures: the connection's error
// (type 0x304).  Any thread; no lock of its own (audited changes take the
// audit manager's, the array kinds their plug-in's).
#pragma once

#include <string>

class Abstract_Api_Structure;
class CApiError;
class Api_Server_Manager;
class CApiServer;

int OperOnStorageFiler(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int OperOnStorageVolume(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

namespace storagearrayops {
// Whether filer_param2 of a filer of this kind is a password (the kinds that
// log in to their array).
bool IsPasswordKind(long long nFilerType);
// The stored form of a password as an operator sends it: a text with a
// known scheme prefix as it is, an empty one empty, any other encoded
// (type 4); false with the coder's error.
bool StoredFilerPassword(const std::string& sSent, std::string& sStored, CApiError& error);
}  // namespace storagearrayops
