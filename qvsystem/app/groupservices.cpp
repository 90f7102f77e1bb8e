/*
 * Gives the group code its audited table changes, held transactions and product versions from this
 * server's own objects, and sets up the group links from the configuration. The service methods
 * only pass their arguments on to g_sAuditManager or g_Version and hand back the answer, so they
 * keep no state and a failure reaches the caller in its CApiError. ConfigureGroupLinks works apart
 * from them: it logs its own failures and carries on with a default, so its caller gets an address
 * but no error.
 */
#include "qvsystem/app/groupservices.h"

#include <arpa/inet.h>

#include "api/eventlog.h"
#include "api/handshake.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "program/protectedfile.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"

CServerGroupServices g_ServerGroupServices;

// Table numbers cross this interface as plain ints, so the build stops here if the two constants
// for the same table ever differ.
static_assert(groupaudit::kQvConfig == CAuditManager::kQvConfig);

bool CServerGroupServices::AuditedInsert(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& values, int nTable,
                                         const std::vector<std::pair<std::string, std::string>>& columns,
                                         const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    return g_sAuditManager.AuditedInsert(error, sUser, values, nTable, columns, entries, pDatabase);
}

bool CServerGroupServices::AuditedUpdate(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& condition, int nTable,
                                         const std::vector<std::pair<std::string, std::string>>& assignments,
                                         const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    // An empty list takes the overload without entries, so the other overload is never called with
    // nothing to record.
    if (entries.empty())
        return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments, pDatabase);
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments, entries, pDatabase);
}

bool CServerGroupServices::AuditedDelete(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& condition, int nTable,
                                         const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries, pDatabase);
}

namespace {

// Wraps the audit manager's held transaction in the interface the group code knows. The
// transaction is a member, so it lives exactly as long as the object that OpenTransaction hands
// out.
class CHeldGroupTransaction : public IGroupTransaction {
public:
    explicit CHeldGroupTransaction(ApiDatabase& database) : m_Transaction(g_sAuditManager, database) {}
    bool Begin(CApiError& error) override { return m_Transaction.Begin(error); }
    bool Commit(CApiError& error) override { return m_Transaction.Commit(error); }

private:
    CAuditManager::CHeldTransaction m_Transaction;
};

}  // namespace

std::unique_ptr<IGroupTransaction> CServerGroupServices::OpenTransaction(ApiDatabase& database)
{
    // The transaction has not begun yet: the caller owns the object and must call Begin itself.
    return std::make_unique<CHeldGroupTransaction>(database);
}

std::string CServerGroupServices::VersionText(int32_t nProduct)
{
    return g_Version.GetMinVersion(nProduct);
}

uint32_t ConfigureGroupLinks(const std::vector<unsigned char>& handshakeKey)
{
    std::vector<unsigned char> modulus, exponent;
    bool bKey = false;
    const std::string sKeyFile = g_Configure.GetGroupPublicKeyFile();
    if (!sKeyFile.empty()) {
        std::vector<unsigned char> der;
        CApiError error;
        // The order matters: the bytes are parsed only after the read has succeeded. An unreadable
        // file and one without an RSA public key end in the same logged error.
        bKey = ReadProtectedFile(sKeyFile, der, error) &&
               ReadRsaPublicKeyDer(der.data(), der.size(), modulus, exponent);
        if (!bKey) {
            SetKeyError(error, 0x201, "QVERR_GROUP_LINK_KEY_UNUSABLE", sKeyFile);
            LogApiError(error, "", 0, "");
        }
    }
    // Reached both when no file is named and when the named one failed; an empty handshake key
    // leaves bKey false.
    if (!bKey && !handshakeKey.empty())
        bKey = RsaPublicHalfOfPrivateKey(handshakeKey.data(), handshakeKey.size(), modulus, exponent);
    if (bKey)
        SetGroupLinkKey(std::move(modulus), std::move(exponent));

    uint32_t nAddress = 0;
    const std::string sAddress = g_Configure.GetGroupListenAddress();
    in_addr parsed{};
    if (!sAddress.empty()) {
        // Only 1 means a valid dotted IPv4 address; a host name or an IPv6 address is logged and
        // leaves nAddress at 0.
        if (inet_pton(AF_INET, sAddress.c_str(), &parsed) == 1) {
            nAddress = ntohl(parsed.s_addr);
        } else {
            CApiError error;
            SetKeyError(error, 0x201, "QVERR_GROUP_LISTEN_ADDRESS_UNUSABLE", sAddress);
            LogApiError(error, "", 0, "");
        }
    }
    // Called with 0 as well, so an address from an earlier call does not stay in force.
    SetGroupLinkSource(nAddress);
    return nAddress;
}
