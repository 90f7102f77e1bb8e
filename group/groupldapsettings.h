// The LDAP settings that the servers of a replication group share: the LDAP
// servers (ldap_qvsys), the settings of shared customers (ldap_customer) and
// of shared clients (ldap_qvbox).  GrpOnLdapSettings is the handler of
// GrpLdapSettings (5674, version 4; a row of the group table) and the one
// entry point of the replication thread's exchange, which calls it without
// a connection:
//
//   GrpLdapSettings_Response_Msg mine;
//   GrpOnLdapSettings(nullptr, nullptr, &unused, &mine, kLdapSettingsCollect);
//   request.m_Items = std::move(mine.m_Items); request.m_Header.m_nSendBack = 1;
//   ... the member answers operation kLdapSettingsApply with its own list ...
//   request.m_Items = std::move(answer.m_Items); request.m_Header.m_nSendBack = 0;
//   GrpOnLdapSettings(nullptr, nullptr, &request, &result, kLdapSettingsApply);
//
// Collect (1) appends the shared settings to the response's list: clients
// whose client and customer are both shared, customers that are shared, and
// the LDAP servers those customers use; the request is not read.
// Apply (0) takes the request's list, the later last_update winning per
// entry: servers by ldap_guid (entries with flag bit 2 are created or
// updated; a newer entry without it only clears the bit here), then
// customer settings by account number, then client settings by client id;
// with send_back 1 it then collects into the emptied response.  Customer
// and client entries are applied only to customers and clients shared here,
// a client's only when its account number is the entry's.  Rows are never
// deleted (a deleted setting travels as flag bit 1 with an empty domain).
// Any other operation: "QVERR_INVALID_OPERATION" (0x301).
//
// Failures answer the connection's error (0x304) and end the call; rows
// already written stay.  Passwords travel and are stored in their stored
// form, unchanged; they never appear in an error or a log.  No state; any
// thread; each statement stands alone.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

constexpr int kLdapSettingsApply = 0;
constexpr int kLdapSettingsCollect = 1;

// The handler form of the group table; pRequest is a
// GrpLdapSettings_Request_Msg, pResponse a GrpLdapSettings_Response_Msg (the
// listener and dispatcher are not used and may be null).  Always 0.
int GrpOnLdapSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
