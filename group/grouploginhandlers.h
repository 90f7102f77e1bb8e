// The handlers with which a peer server opens and keeps its standing on an
// incoming group connection:
//   GrpOnVersion   (4408 v2)  group code and peer version; this server's version
//   GrpOnSequence  (4440 v1)  raises the id sequences to the peer's values
//   GrpOnLogin     (4410 v2)  logs the peer in as a listed member
//   GrpOnRegister  (4406 v9)  register, group lock and release, list exchange
// and GrpReplaceMemberTable, which makes qvsys_group equal to a list.
//
// Refusals before login: GrpSequence and GrpRegister 0, 4 and 5 need a
// passed GrpVersion on the connection ("QVERR_WRONG_DRGROUP_BUZZ_CODE") and,
// while the peer has not logged in, an address that qvsys_group lists under
// a member other than this server; only a server that is in no group yet
// (qv_config -19 below 1) serves them from any address, for its enrolment
// ("QVERR_GROUP_INVALID_IPADDRESS" otherwise; a register names a wrong
// member id, "QVERR_WRONG_GROUP_ID", before its address is looked at).  A
// group code of 0 passes
// neither GrpVersion nor GrpLogin.  The group code and its comparisons
// never reach a log or an error text.
//
// Each handler returns 0 and reports failures in the response's error.  A
// registration's member-table replacement and its qv_config updates run in
// one transaction; the configuration is reloaded after the commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;
struct GrpRegisterList;
class ApiDatabase;

int GrpOnVersion(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnSequence(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnLogin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
               Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnRegister(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);

// Makes qvsys_group hold exactly the list's (member id, address) pairs:
// audited deletes of the rows not listed, audited inserts of the listed
// pairs not there (audit table 42, the user text), then the bandwidth rows
// of members that are gone are deleted and the pooled links dropped.  With
// pDatabase on that connection (the caller's transaction), else on the
// thread's pooled one.  False with the error set at the first failure.
bool GrpReplaceMemberTable(const std::vector<GrpRegisterList>& list, const std::string& sUser, CApiError& error,
                           ApiDatabase* pDatabase = nullptr);

// Sets one qv_config value by an audited update (audit table 18, the user
// text), or an audited insert when the row is missing; on the connection.
// The update's audit row shows cfg_value alone, or with bNamed cfg_id,
// cfg_name and cfg_value (a member's registration on this server).
bool GrpSetConfigValue(ApiDatabase& database, int nCfgId, int64_t nValue, const std::string& sUser,
                       CApiError& error, bool bNamed = false);
