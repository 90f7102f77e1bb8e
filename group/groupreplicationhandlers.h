// The group handlers with which a sending server prepares, starts and
// checks the replication of a client's backup sets (rows of the group
// table in groupmessages.cpp; every one returns 0 and reports in the
// response's error):
//
//   GrpOnBackupSet          the client's sets held here: the database-dump
//                           entry (-2) for a set id below 1, the sets in
//                           storage (all for 0, one for 1 or more), then
//                           the deleted sets known only to backup_sets
//                           (flags 256).  Listed under a shared set lock
//                           (mode 1, kind 19, owner the login name).
//   GrpOnReplication        operation 0 starts the receive session bound to
//                           this connection, 1 the replicated deletion, 2
//                           the send of the set to the member logged in on
//                           this connection, each through the installed
//                           starter (groupreplicationstart.h); 3 the
//                           healing send to the asking member, bound to
//                           this connection (the starter checks the shared
//                           bits and cookies); other operations, and 0 to 3
//                           without a starter, answer as
//                           GrpOnSessionMessage ("QVERR_INVALID_OPERATION").
//   GrpOnReplicationStatus  each listed set compared with the copy here
//                           (status 1 to 4).
//   GrpOnSetNativeSize      sizes and generation counts of qvset_size, the
//                           later update winning; an item of a client not
//                           shared under its account id is neither read
//                           nor changed.
//
// Checks before anything is read or started: replication on (qv_config
// 55; GrpReplication only: "RODOZIRIZ_DISABLED_FEATURE_ERR" {0}
// "Replication"); account and client ids 1 or more
// ("QVERR_INVALID_DIR_LOCATION"); GrpBackupSet and GrpReplication 0 to 2
// only for a client and customer both shared under the request's account
// id (groupsharedclient.h).  GrpReplicationStatus answers an entry whose ids
// are not usable, or whose client is not shared under its account, as a set
// that does not exist here.  A description that cannot be read shows as
// flags 512, never as an error.
//
// Thread safety: the handlers run on the transport's processing threads,
// any number at once; they keep no state.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int GrpOnBackupSet(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnReplication(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnReplicationStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnSetNativeSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
