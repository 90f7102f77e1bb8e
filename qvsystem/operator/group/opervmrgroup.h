// The operator's VMRGroup request (5450, version 3): the VM replication
// groups of table vmr_group (a source client named by its client number, a
// destination and the port the source reports) and the clients that can be
// sources.
//
//   0  AddVMRGroups: each item's source, dest and source port as an audited
//      insert (table 58); a failed insert leaves its error in the answer
//      and the later items are still added
//   1  DeleteVMRGroups: each item's group (by id) as an audited delete; the
//      first failure ends the loop
//   2  ModifyVMRGroups: each item's group (by id) gets the item's source,
//      dest and source port as an audited update; the first failure ends
//      the loop
//   3  ListVMRGroups: every group whose source is a registered client, by
//      account id, with the client's account id and account number
//   4  ListVMRGroupSources: every client, by account id (item id: account
//      id, source: client number, account number)
//   other codes: "QVERR_INVALID_OPERATION"
//
// Audit rows carry the operator's user name.  Database failures are type
// 0x304; always returns 0.  Rights are the dispatcher's.  No lock of its
// own; the audit manager serialises each write.
#pragma once

#include <string>
#include <vector>

#include "ombrixapi/operator/vuvconfigmessages.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// Audit table number of vmr_group.
constexpr int kVmrGroupAuditTable = 58;

void AddVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser);
void DeleteVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser);
void ModifyVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser);
// Append to the answer's items; a failed query sets the database error.
void ListVMRGroups(ApiItems<VMRGroupList>& items, CApiError& error);
void ListVMRGroupSources(ApiItems<VMRGroupList>& items, CApiError& error);

int OperOnVMRGroup(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
