#include "group/groupservices.h"

#include <atomic>

#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace {

class CPlainGroupTransaction : public IGroupTransaction {
public:
    explicit CPlainGroupTransaction(ApiDatabase& database) : m_Transaction(database) {}
    bool Begin(CApiError& error) override { return m_Transaction.Begin(error); }
    bool Commit(CApiError& error) override { return m_Transaction.Commit(error); }

private:
    sysdb::CTransaction m_Transaction;
};

class CNoGroupServices : public IGroupServices {
public:
    bool AuditedInsert(CApiError& error, const std::string&, const ApiPreparedStatement&, int nTable,
                       const std::vector<std::pair<std::string, std::string>>&, const std::vector<std::string>&,
                       ApiDatabase*) override
    {
        return Refuse(error, nTable);
    }
    bool AuditedUpdate(CApiError& error, const std::string&, const ApiPreparedStatement&, int nTable,
                       const std::vector<std::pair<std::string, std::string>>&, const std::vector<std::string>&,
                       ApiDatabase*) override
    {
        return Refuse(error, nTable);
    }
    bool AuditedDelete(CApiError& error, const std::string&, const ApiPreparedStatement&, int nTable,
                       const std::vector<std::string>&, ApiDatabase*) override
    {
        return Refuse(error, nTable);
    }
    std::string VersionText(int32_t) override { return "0.0.0.0"; }

private:
    static bool Refuse(CApiError& error, int nTable)
    {
        SetKeyError(error, 0x301, "QVERR_AUDIT_INVALID_REQUEST", static_cast<int64_t>(nTable));
        return false;
    }
};

CNoGroupServices g_NoGroupServices;
std::atomic<IGroupServices*> g_pGroupServices{nullptr};

}  // namespace

std::unique_ptr<IGroupTransaction> IGroupServices::OpenTransaction(ApiDatabase& database)
{
    return std::make_unique<CPlainGroupTransaction>(database);
}

void SetGroupServices(IGroupServices* pServices)
{
    g_pGroupServices.store(pServices);
}

IGroupServices& GroupServices()
{
    IGroupServices* pServices = g_pGroupServices.load();
    return pServices != nullptr ? *pServices : g_NoGroupServices;
}
