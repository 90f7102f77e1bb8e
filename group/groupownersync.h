// The group handlers of pushed customers and clients: GrpCustomer (4412,
// version 2) and GrpClient (4414, version 5), operation 1, from a logged-in
// member.  A customer or client new here is created with the sender's ids,
// numbers and cookies; an existing one gets its shared fields (customer:
// company name, contact, cookie, shared bit; client: contact, cookie, shared
// bit) brought up to date.  The response carries the cookie in force.
// Operations 0 and 2 belong to the operator port: "QVERR_INVALID_OPERATION".
//
// Each push runs in one transaction on one system-database connection: a
// failure leaves none of its rows.  The record files ("_cust.ini",
// "_client.ini") are rewritten after the commit (a failure there is
// ignored).  The unique keys on customer.account_num and qvbox.qvbox_snum
// make the second of two simultaneous pushes of one number fail with the
// database error.  Cookies are compared in constant time and never appear in
// an error text or a log.
//
// The audited changes and the default rows of a new owner belong to the
// program; they are reached through IGroupOwnerStore, which the program
// installs at start-up (SetGroupOwnerStore).  Without one every push that
// would write is answered with a database error of number -2.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Abstract_Api_Structure;
class ApiDatabase;
class ApiPreparedStatement;
class Api_Server_Manager;
class CApiError;
class CApiServer;
struct GrpClientList;
struct GrpClientReq;
struct GrpClientResp;
struct GrpCustomerReq;
struct GrpCustomerResp;

// What the handlers need of the program, every call on the push's
// connection (inside its transaction).
class IGroupOwnerStore {
public:
    virtual ~IGroupOwnerStore() = default;
    // Audit table numbers.
    static constexpr int kCustomer = 3;
    static constexpr int kQvbox = 10;
    static constexpr int kLocation = 13;
    static constexpr int kLocationBilling = 14;

    // The audited insert and update of the administration tables.
    virtual bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                               int nTable, const std::vector<std::pair<std::string, std::string>>& columns,
                               const std::vector<std::string>& entries, ApiDatabase& database) = 0;
    // The update's audit row shows the entries' columns; only those that
    // are assigned are compared.
    virtual bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                               int nTable, const std::vector<std::pair<std::string, std::string>>& assignments,
                               const std::vector<std::string>& entries, ApiDatabase& database) = 0;
    // The default rows of a new customer and of a new client.
    virtual bool AddCustomerDefaults(int64_t nAccountId, CApiError& error, ApiDatabase& database) = 0;
    virtual bool AddClientDefaults(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase& database) = 0;
    // Sets the client's 6 tools bytes (as stored) with an audit row.
    virtual bool UpdateClientTools(const std::string& sUser, int64_t nBoxId, const char* pTools, CApiError& error,
                                   ApiDatabase& database) = 0;
};

// Installed before the group listener starts (InstallServerHooks:
// g_ServerGroupOwnerStore); null removes it.  Without one every owner
// synchronisation fails with "the group owner store is not installed".
void SetGroupOwnerStore(IGroupOwnerStore* pStore);

// The pushes themselves: sUser is the connection's login name, the audit
// user.  The error is empty on success.
void SyncGroupCustomer(const std::string& sUser, const GrpCustomerReq& request, GrpCustomerResp& response,
                       CApiError& error);
void SyncGroupClient(const std::string& sUser, const GrpClientReq& request, const std::vector<GrpClientList>& ranges,
                     GrpClientResp& response, CApiError& error);

// The handlers of the group table (the handler form of the message tables):
// operation 1 runs the push with the dispatcher's login name as the user.
// Both return 0 and answer every failure in the response's error.
int GrpOnCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
int GrpOnClient(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);
