// The storage groups (storage_groups: ext_group_id, ext_group_name,
// ext_group_desc; audit table 37) and the web portal's group
// (var_data.portal_ext_group_id; audit table 15).  Storage locations,
// clients and customers name their group by ext_group_id.
//
// OperOnExtStorageGroup (ExtStorageGroup, 4306 version 3), operations:
//   0  delete the items' groups, in order; items with an id of 0 or below
//      are skipped.  A group still named by a storage location, a client, a
//      customer or the web portal is refused, checked in that order
//      ("QVERR_EXT_GROUP_USED_BY_STORAGE", "..._CLIENT", "..._CUSTOMER",
//      "..._WEBPORTAL"); the first refusal ends the request, groups deleted
//      before it stay deleted.
//   1  add (id below 1: a new id of the director's sequence 22) or change
//      the items' groups.  First every item's name is compared with the
//      stored groups (other than the item's own): a match refuses the whole
//      request before anything is written ("QVERR_EXT_GROUP_DUPLICATE" with
//      the name as extra text).  Then in order: new groups are inserted,
//      changed ones updated, an item equal to its stored row writes nothing
//      (no audit row).  Two new items of one request may share a name.
//   2  set the web portal's group (header field 1).
//   3  list the groups by name.
//   4  the web portal's group as one item (id 0 and empty texts when it
//      names no stored group; no item without a var_data row).
//   5  CheckExtGroupHasStorage for each item's id (customers/
//      extgroupstorage.h); the first failure ends it.
//   any other code "QVERR_INVALID_OPERATION"; a message without the parts
//   of its operation "QVERR_MISSING_PARAMETER".
// Audit rows and their user are the dispatcher's logged-in operator (empty
// without a dispatcher: the billing link calls it with its own).  Database
// failures type 0x304.  Rights are the dispatcher's (changes the
// administrator's).  No lock of its own (the audit manager serialises the
// writes); the use checks and the delete are separate statements.  Any
// thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnExtStorageGroup(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
