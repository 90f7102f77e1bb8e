#include "group/ldapsettingsqueue.h"

#include <memory>

#include "group/replicationdecision.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int64_t kLdapQueueSharedBit = 0x20;

// The first column of the first row as a number (0 without a row).
bool FirstValue(ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    nValue = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

}  // namespace

bool IsClientShared(int64_t nClientId, bool& bShared, CApiError& error)
{
    bShared = false;
    if (!Settings().GetBool(configid::kGroupReplication))
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flags FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    int64_t nFlags = 0;
    if (!FirstValue(query, nFlags, error))
        return false;
    bShared = (nFlags & kLdapQueueSharedBit) != 0;
    return true;
}

bool IsCustomerShared(int64_t nAccountId, bool& bShared, CApiError& error)
{
    bShared = false;
    if (!Settings().GetBool(configid::kGroupReplication))
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flag FROM customer WHERE account_id = :AccID";
    query.SetLong(":AccID", nAccountId);
    int64_t nFlag = 0;
    if (!FirstValue(query, nFlag, error))
        return false;
    bShared = (nFlag & kLdapQueueSharedBit) != 0;
    return true;
}

bool IsLdapServerShared(int64_t nLdapServerId, bool& bShared, CApiError& error)
{
    bShared = false;
    if (!Settings().GetBool(configid::kGroupReplication))
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM customer c, ldap_customer d WHERE c.account_id = d.account_id "
                   "AND d.ldap_id = :LdapID AND (c.flag & :ShareFlag) != 0";
    query.SetLong(":LdapID", nLdapServerId);
    query.SetLong(":ShareFlag", kLdapQueueSharedBit);
    int64_t nCount = 0;
    if (!FirstValue(query, nCount, error))
        return false;
    bShared = nCount > 0;
    return true;
}

bool QueueLdapSettingsReplication(int64_t nLdapServerId, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    if (!Settings().GetBool(configid::kGroupReplication))
        return true;
    bool bShared = false;
    bool bChecked = false;
    if (nClientId > 0)
        bChecked = IsClientShared(nClientId, bShared, error);
    else if (nAccountId > 0)
        bChecked = IsCustomerShared(nAccountId, bShared, error);
    else if (nLdapServerId > 0)
        bChecked = IsLdapServerShared(nLdapServerId, bShared, error);
    else
        return true;
    if (!bChecked)
        return false;
    if (bShared) {
        ReplicationRequest request;
        request.nKind = replicationtype::kLdapSettings;
        GetQvDirector().ReplicationPutRequest(request, true);
    }
    return true;
}
