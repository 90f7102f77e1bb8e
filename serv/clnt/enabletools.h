// The tool-provisioning requests of a logged-in backup client, EnableTools
// (420, version 7) and EnableTools_v2 to EnableTools_v5 (5526, 5678, 5700,
// 5738, version 1): the client reports the usage the server accounts for it
// and asks which tools it may use with which quotas.  Everything travels in
// the header records (ombrixapi/records/enabletoolsrecords.h).
//
// Operations (the message table gives the parts that travel):
//
//   operation              EnableTools  _v2  _v3, _v4, _v5
//   local-only report           0        0       0
//   nothing (accepted)          1        -       -
//   VM-replication usage        -        1       1
//   source-port report          -        2       2
//   usage counters              -        -       3
//   tools query                 2        3       4
//
// - local-only report: a negative size is logged as
//   "QVERR_LOCALONLY_FOUND_NEGATIVE_VALUE" (client id and the three sizes
//   as sent; the session's event, type 2, category 1) and stored as 0; a
//   negative machine count becomes 0 along with it, and in _v5 always
//   (localusage.h).  The figures go to qvbox_size and the time to
//   clients_tools.local_renew; a failure of either is not answered but
//   logged as the session's (the database's error, extra text
//   "EnableTools local-only report"); then, against the client's limits,
//   SLA event 104 when the local-only capacity is reached and 119 when the
//   local standby count is exceeded (node 0, the session's account and
//   client).  The answer carries no error unless the limits cannot be read.
// - VM-replication usage: clients_tools.vm_rep_native_size and
//   vm_rep_count_used.
// - source-port report: only for the session's own client number as source
//   ("QVERR_CLIENT_NOT_ALLOWED_OPERATION" otherwise, nothing changed); a
//   source without a vmr_group row fails with the database's error form
//   (-2 when the connection has no error); else the row's source_port is
//   set.  The response header goes back with every field 0 or empty.
// - usage counters: clients_tools of the client; _v3 leaves
//   virtual_host_used alone, _v4 and _v5 store it, _v5 also cyber_used.
// - tools query: the handed-out tools word (toolsword.h) in the tools block
//   with the stamp of one clock reading, the client's quotas (NULLs and a
//   missing row as the defaults), and dest / source_port of the vmr_group
//   row of the client's number.  A failed read leaves the response header
//   untouched.  _v5's server text is sent empty.
//
// A request's statements run one by one on one pooled connection, without a
// transaction: a failed statement ends the request with the database's error
// and leaves what was written before it; nothing after it runs.
//
// Every handler keeps the dispatch contract of process/apiservermanager.h:
// returns 0; database failures as the database's error (type word 0x304),
// an operation the version does not serve (or a dispatcher that is no
// client session) as "QVERR_INVALID_OPERATION" (0x301) with nothing read or
// written.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnEnableTools(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int SysOnEnableTools_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnEnableTools_v3(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnEnableTools_v4(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnEnableTools_v5(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
