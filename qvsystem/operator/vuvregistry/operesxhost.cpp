// The virtualisation hosts of the standby machines (VDRESX).
#include "qvsystem/operator/vuvregistry/operesxhost.h"

#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvservermessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/vuvregistry/registrydelete.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operesxhost {

constexpr int kAuditVuvEsx = 55;

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kUpdate = 2;
constexpr int kList = 3;

// The password column as audit remarks name it: never its value, only
// "password changed".
const std::vector<std::string> kHostEntries = {"addr", "username", "*psw", "type"};

// The stored-secret form ("aes-128-cbc$...") of the item's password; false
// with the coder's error.
bool EncodeESXPassword(const VDRESXList& item, std::string& sStored, CApiError& error)
{
    const std::string_view sPlain = item.PswText();
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    return value.SetValueData(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), false, error) &&
           value.GetPlainValue(sStored, true, error);
}

void BindHost(ApiPreparedStatement& statement, const VDRESXList& item)
{
    statement.SetString(":addr", item.m_sAddr);
    statement.SetString(":user", item.m_sUsername);
    statement.SetLong(":type", item.m_lType);
}

// False with the error when the item was not added (its password could not
// be encoded, or the insert failed).
bool AddHost(const std::string& sUser, const VDRESXList& item, CApiError& error)
{
    std::string sStored;
    if (!EncodeESXPassword(item, sStored, error))
        return false;
    ApiPreparedStatement values;
    BindHost(values, item);
    values.SetString(":psw", sStored);
    return g_sAuditManager.AuditedInsert(error, sUser, values, kAuditVuvEsx,
                                         {{"addr", ":addr"}, {"username", ":user"}, {"psw", ":psw"}, {"type", ":type"}},
                                         kHostEntries);
}

// bSkipped: the item's password could not be encoded (error set, nothing
// written); otherwise false only for a failed update.
bool UpdateHost(const std::string& sUser, const VDRESXList& item, bool& bSkipped, CApiError& error)
{
    bSkipped = false;
    ApiPreparedStatement condition;
    condition.m_sSQL = "esx_id = :esx";
    condition.SetLong(":esx", item.m_lEsxID);
    BindHost(condition, item);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"addr", ":addr"}, {"username", ":user"}, {"type", ":type"}};
    // An empty password keeps the stored one.
    if (!item.PswText().empty()) {
        std::string sStored;
        if (!EncodeESXPassword(item, sStored, error)) {
            bSkipped = true;
            return false;
        }
        condition.SetString(":psw", sStored);
        pairs.emplace_back("psw", ":psw");
    }
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditVuvEsx, pairs, kHostEntries);
}

bool DeleteHost(const std::string& sUser, const VDRESXList& item, CApiError& error)
{
    static const vuvregistry::RegistryTable kHosts = {kAuditVuvEsx, "esx_id", {"esx_id", "addr", "username", "type"}};
    // Every host row of the address and user name goes, also when the item
    // has no id.
    ApiPreparedStatement byLogin;
    byLogin.m_sSQL = "addr = :addr AND username = :user";
    byLogin.SetString(":addr", item.m_sAddr);
    byLogin.SetString(":user", item.m_sUsername);
    return vuvregistry::DeleteRegisteredRows(sUser, kHosts, item.m_lEsxID, byLogin, error);
}

// Each item in order; a failed one leaves its error and the next follows.
void AddESXHosts(const std::string& sUser, const ApiItems<VDRESXList>& items, CApiError& error)
{
    for (const VDRESXList& item : items) {
        CApiError itemError;
        if (!AddHost(sUser, item, itemError))
            error = itemError;
    }
}

// Each item in order up to the first failed update; an item whose password
// cannot be encoded leaves its error and the next follows.
void UpdateESXHosts(const std::string& sUser, const ApiItems<VDRESXList>& items, CApiError& error)
{
    for (const VDRESXList& item : items) {
        bool bSkipped = false;
        CApiError itemError;
        if (!UpdateHost(sUser, item, bSkipped, itemError)) {
            error = itemError;
            if (!bSkipped)
                return;
        }
    }
}

// Each item in order up to the first failure.
void DeleteESXHosts(const std::string& sUser, const ApiItems<VDRESXList>& items, CApiError& error)
{
    for (const VDRESXList& item : items) {
        if (!DeleteHost(sUser, item, error))
            return;
    }
}

void ListESXHosts(ApiDatabase& database, ApiItems<VDRESXList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT esx_id,addr,username,type FROM vuv_esx ORDER BY addr";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        VDRESXList& item = items.emplace_back();
        item.m_lEsxID = sysdb::ColumnLong(*rows, 0);
        item.m_sAddr = sysdb::ColumnText(*rows, 1);
        item.m_sUsername = sysdb::ColumnText(*rows, 2);
        item.m_lType = sysdb::ColumnLong(*rows, 3);
        explicit_bzero(item.m_szPsw, sizeof item.m_szPsw);
    }
}

}  // namespace operesxhost

int OperOnVDRESX(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operesxhost;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kList) {
        ApiItems<VDRESXList>* pItems = MessageItems<VDRESXList>(pResponse);
        if (pItems == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        operframe::CBodyDatabase body;
        if (ApiDatabase* pDatabase = body.Get(error))
            ListESXHosts(*pDatabase, *pItems, error);
        return 0;
    }
    ApiItems<VDRESXList>* pItems = MessageItems<VDRESXList>(pRequest);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (nOperation == kAdd)
        AddESXHosts(sUser, *pItems, error);
    else if (nOperation == kUpdate)
        UpdateESXHosts(sUser, *pItems, error);
    else if (nOperation == kDelete)
        DeleteESXHosts(sUser, *pItems, error);
    return 0;
}
