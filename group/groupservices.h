// What the group handlers and links need of the server program above them:
// the audited changes of the administration tables and the version table.
// The program installs its services at start-up (InstallServerHooks),
// before the group listener starts and before any link is opened; tests
// install the same or their own.  Until then there are none: an audited
// change fails with "QVERR_AUDIT_INVALID_REQUEST" (nothing is written
// without its audit row) and the versions read "0.0.0.0".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;

// A transaction on one connection: Begin, Commit, rolled back when
// destroyed open.
class IGroupTransaction {
public:
    virtual ~IGroupTransaction() = default;
    // False with the connection's failure in error.
    virtual bool Begin(CApiError& error) = 0;
    virtual bool Commit(CApiError& error) = 0;
};

class IGroupServices {
public:
    virtual ~IGroupServices() = default;

    // The transaction for audited changes on database (given that
    // connection).  The server's holds the audit manager's mutex from before
    // its BEGIN until it has ended, so that it never waits for another
    // thread's audited change while it holds rows that change needs; taken
    // after the caller's own locks, and no other lock is taken while it is
    // open.  This default (and the built-in services') is a plain one.
    virtual std::unique_ptr<IGroupTransaction> OpenTransaction(ApiDatabase& database);

    // The audited insert, update and delete of the audit manager: one
    // audit row per changed row, naming the user; with pDatabase on that
    // connection (the caller's transaction), else on a pooled one.  False
    // with the error filled.
    virtual bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                               int nTable, const std::vector<std::pair<std::string, std::string>>& columns,
                               const std::vector<std::string>& entries, ApiDatabase* pDatabase) = 0;
    // The update audits the entries' columns (empty: the assigned ones).
    virtual bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                               int nTable, const std::vector<std::pair<std::string, std::string>>& assignments,
                               const std::vector<std::string>& entries, ApiDatabase* pDatabase) = 0;
    virtual bool AuditedDelete(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                               int nTable, const std::vector<std::string>& entries, ApiDatabase* pDatabase) = 0;
    // The version text of a product of the version table ("0.0.0.0" when
    // absent): 2 this server, 10 the lowest server version of a group peer.
    virtual std::string VersionText(int32_t nProduct) = 0;
};

// Installs the services (null: none).  Start-up only: InstallServerHooks
// installs g_ServerGroupServices.  Without them audited writes are refused
// ("QVERR_AUDIT_INVALID_REQUEST") and every version text is "0.0.0.0".
void SetGroupServices(IGroupServices* pServices);
// The installed services, or the built-in ones that refuse every audited
// change.
IGroupServices& GroupServices();

// Numbers of the audit table list used here.
namespace groupaudit {
constexpr int kCustomer = 3;
constexpr int kQvbox = 10;
constexpr int kQvConfig = 18;
constexpr int kQvsysGroup = 42;
}  // namespace groupaudit

// Version products of the version table.
namespace groupversion {
constexpr int32_t kServer = 2;
constexpr int32_t kMinGroupPeer = 10;
}  // namespace groupversion
