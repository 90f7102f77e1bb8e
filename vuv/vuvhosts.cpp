/*
 * Reads standby-VM server addresses and ESX host logins from the system database and opens a link
 * with them. OpenVUVLinkForESXHost reads the address, then the login, then connects, and stops at
 * the first failure; only a failed connect leads to the automatic upgrade.
 */
#include "vuv/vuvhosts.h"

#include <string.h>

#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvhosts {
namespace {

constexpr int32_t kNotFoundType = 0x301;

// The first row of the query, or false with the error set (a missing row
// "VUV_VUV_NOT_FOUND").
bool QueryOneRow(ApiPreparedStatement& query, std::unique_ptr<ApiResultSet>& rows, CApiError& error)
{
    rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // A failed query keeps the database's error, while a query without a row gets the not-found
    // key.
    if (rows->Next() != 0) {
        SetKeyError(error, kNotFoundType, "VUV_VUV_NOT_FOUND");
        return false;
    }
    return true;
}

}  // namespace
}  // namespace vuvhosts

using namespace vuvhosts;

ESXLoginInfo::~ESXLoginInfo()
{
    // Unlike a plain memset on an object about to end, explicit_bzero is not optimised away.
    explicit_bzero(m_szPsw, sizeof m_szPsw);
}

bool GetVUVServerAddress(int64_t nServerId, VUVServerAddress& server, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,port FROM vuv_servers WHERE server_id = :id";
    query.SetLong(":id", nServerId);
    std::unique_ptr<ApiResultSet> rows;
    if (!QueryOneRow(query, rows, error))
        return false;
    server.addr = sysdb::ColumnText(*rows, 0);
    server.port = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    return true;
}

void ReadESXLoginInfo(int64_t nHostId, ESXLoginInfo& login, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,username,psw,type FROM vuv_esx WHERE esx_id = :id";
    query.SetLong(":id", nHostId);
    std::unique_ptr<ApiResultSet> rows;
    if (!QueryOneRow(query, rows, error))
        return;
    login.addr = sysdb::ColumnText(*rows, 0);
    login.username = sysdb::ColumnText(*rows, 1);
    login.type = sysdb::ColumnLong(*rows, 3);
    std::string sStored = sysdb::ColumnText(*rows, 2);
    std::string sPlain;
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    // On a failed decoding the address, user name and type are already filled in, so callers must
    // go by error and not by the login's content.
    const bool bDecoded = value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
    explicit_bzero(sStored.data(), sStored.size());
    if (bDecoded) {
        // The password ends at the first zero byte: a plain value of "abc" followed by two zeros
        // has length 3.
        const size_t nLength = strnlen(sPlain.c_str(), sPlain.size());
        // Equality is refused as well, which leaves room for a closing zero byte.
        if (nLength >= sizeof login.m_szPsw) {
            SetKeyError(error, kNotFoundType, "QVERR_INVALID_DATA_LEN");
        } else {
            explicit_bzero(login.m_szPsw, sizeof login.m_szPsw);
            memcpy(login.m_szPsw, sPlain.data(), nLength);
            login.m_nPswLength = static_cast<int32_t>(nLength);
        }
    }
    // Wipes the whole string on success and failure alike, including what follows the first zero
    // byte.
    explicit_bzero(sPlain.data(), sPlain.size());
}

bool OpenVUVLinkForESXHost(const std::shared_ptr<VUVConnection>& pLink, int64_t nServerId, int64_t nHostId,
                           CApiError& error)
{
    VUVServerAddress server;
    if (!GetVUVServerAddress(nServerId, server, error))
        return false;
    ESXLoginInfo login;
    ReadESXLoginInfo(nHostId, login, error);
    if (error.m_nNumber != 0)
        return false;
    if (pLink->ConnectWithESXLogin(server, login, error))
        return true;
    // The upgrade start reports into its own error, which is not evaluated. The answer is false
    // even when an upgrade was started, as this link did not connect.
    CApiError startError;
    StartVUVAutoUpgradeAfterConnect(*pLink, error, startError);
    return false;
}
