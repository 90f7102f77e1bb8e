// The operator's maintenance requests on one node's data: the validation
// (SysValidation 4880 v1) and the recompression (SysCompression 4984 v1) of
// a backup set, and emptying a storage location's trash (EmptyTrash 5170
// v2).  Each names the node that holds the data; the director forwards it
// there (cluster/noderoute.h: a node id of 0 or below, or above the node
// count, is "QVERR_INVALID_N_PLUS_1_ID" on a clustered node; a node that is
// not clustered runs every request itself).  The handlers start the
// activity and answer at once; its outcome is not part of the answer.
//
//   SysValidation 0   StartSysValidationActivity (client, set, option bits,
//                     threads); the request's account id, client number
//                     and set name are not read
//   SysCompression 0  StartSysCompressionActivity with the request's ids,
//                     client number, set name and threads; the option bits
//                     are not read
//   EmptyTrash 0      the answer's value: configuration value 82 (never
//                     forwarded)
//   EmptyTrash 1      an empty requested-by text becomes the operator's
//                     first login text, " - " and the third (before the
//                     request is forwarded); then StartEmptyTrashActivity
//                     (location, threads, days, requested-by): trash entries
//                     deleted before local midnight of the day the days
//                     back (a negative count is 0) go
//   other operations: "QVERR_INVALID_OPERATION"
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSysValidation(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int OperOnSysCompression(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int OperOnEmptyTrash(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
