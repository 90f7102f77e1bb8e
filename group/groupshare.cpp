/*
 * Shares or unshares a customer or client by combining a database read, a push to the other
 * members and an audited update of the local row. A share reads the row straight into the request
 * message, sends that message to one member after another, and writes the shared bit once the last
 * has accepted. The cookie inside the request is shared state: a member's answer can replace it,
 * and the final value goes to the database. Operators are then told of the change and the LDAP
 * settings are queued. An unshare uses the same row query, update and announcement without the
 * push.
 */
#include "group/groupshare.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "group/groupconnection.h"
#include "group/groupcookie.h"
#include "group/grouplinkcalls.h"
#include "group/ldapsettingsqueue.h"
#include "group/groupservices.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kShareKeyErrorType = 0x301;
constexpr int64_t kShareSharedBit = 0x20;
// ForceOperatorRefresh kinds.
constexpr int32_t kShareCustomerChanged = 4;
constexpr int32_t kShareClientChanged = 7;
// The push of a customer or client to a member.
constexpr int kSharePushOperation = 1;

// The first row of the query into onRow; false with the database's error,
// or with the key error when there is no row.
template <typename OnRow>
bool QueryOne(ApiPreparedStatement& statement, CApiError& error, const char* pszMissingKey,
              const std::string& sMissingArg, OnRow onRow)
{
    // A null result means the query itself failed and the error is already filled; an empty result
    // is a different case and gets the caller's key error below.
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    // Next returns 0 when it has moved to a row, so a nonzero value here means that nothing
    // matched.
    if (rows->Next() != 0) {
        SetKeyError(error, kShareKeyErrorType, pszMissingKey, sMissingArg.c_str());
        return false;
    }
    // The callback runs while the result set is still open, and it must copy what it needs because
    // the row is gone when this function returns.
    onRow(*rows);
    return true;
}

// Sends the push to every member but this server, in ascending member id,
// each reply awaited.  A member's cookie other than the one sent becomes the
// one sent to the later members (pCookie, bChanged).  A cookie of zeros in a
// reply is not taken: the share never wipes a cookie in force.  The first
// member that cannot be reached or refuses ends it with its error.
template <typename Request, typename Response, typename CookieOf>
bool PushToMembers(Request& request, char* pCookie, bool& bChanged, CApiError& error, CookieOf cookieOf)
{
    std::vector<int64_t> members;
    if (!GroupConnectionPool().LoadGroups(members, error))
        return false;
    // This server is in the member list too, so its own id is read in order to skip it; without
    // that the share would be pushed back to the server that started it.
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    for (int64_t nMember : members) {
        if (nMember == nOwnId)
            continue;
        std::shared_ptr<CGroupConnection> pConnection;
        CApiError linkError;
        if (!GroupConnectionPool().GetConnection(nMember, pConnection, linkError, true) || !pConnection->Link()) {
            error = linkError;
            // The pool can hand out a connection that has no link while linkError is still empty.
            // The key error fills that gap, so that a false result carries a reason.
            if (error.m_nNumber == 0)
                SetKeyError(error, kShareKeyErrorType, "QVERR_N1_CONNECTION_NOT_VALID");
            return false;
        }
        // A new response for each member keeps an error or cookie from the previous reply from
        // being taken for this one's.
        Response response;
        CallGroupMember(*pConnection->Link(), &request, &response, kSharePushOperation);
        if (response.m_Error.m_nNumber != 0) {
            error = response.m_Error;
            return false;
        }
        const char* pAnswered = cookieOf(response);
        // pCookie points into the request being sent, so the copy changes what the next member
        // receives. With members 1, 2 and 3 and this server as 1: cookie A goes to member 2, which
        // answers B; member 3 is then sent B, and bChanged makes the caller store B locally. If
        // member 2 answers A or zeros, A stays and the local cookie column is not written.
        if (HasGroupCookie(pAnswered) && !SameGroupCookie(pAnswered, pCookie)) {
            std::memcpy(pCookie, pAnswered, kGrpCookieSize);
            bChanged = true;
        }
    }
    return true;
}

// The audited update of the owner's flag (and the adopted cookie).
bool UpdateShared(const std::string& sUser, int nTable, const char* pszCondition, const char* pszKeyParam,
                  const std::string& sKey, const char* pszFlagColumn, int64_t nFlag, const char* pCookie,
                  CApiError& error)
{
    // This statement carries the WHERE text and also the values for the assignments: the key,
    // :Flag and :Cookie are all bound on it, and the assignment list refers to them by parameter
    // name. A new assigned column needs its value bound here as well.
    ApiPreparedStatement condition;
    condition.m_sSQL = pszCondition;
    condition.SetString(pszKeyParam, sKey);
    condition.SetLong(":Flag", nFlag);
    std::vector<std::pair<std::string, std::string>> assignments{{pszFlagColumn, ":Flag"}};
    // A null cookie leaves enc_cookie out of the assignments, so the stored one is kept. Both
    // unshare functions rely on this.
    if (pCookie != nullptr) {
        condition.SetBinary(":Cookie", pCookie, kGrpCookieSize);
        assignments.emplace_back("enc_cookie", ":Cookie");
    }
    return GroupServices().AuditedUpdate(error, sUser, condition, nTable, assignments, {}, nullptr);
}

void Announce(int32_t nKind, int64_t nBoxId, const std::string& sAccountNum, const std::string& sBoxSnum)
{
    // The list is invalidated before the refresh goes out, so that an operator reacting to the
    // refresh is not served the old one. Empty numbers are passed on as null pointers.
    GetQvDirector().InvalidateInternalCustomerList();
    GetQvDirector().ForceOperatorRefresh(nKind, static_cast<int32_t>(nBoxId), 0,
                                         sAccountNum.empty() ? nullptr : sAccountNum.c_str(),
                                         sBoxSnum.empty() ? nullptr : sBoxSnum.c_str());
}

}  // namespace

bool ShareCustomer(const std::string& sAccountNum, CApiError& error, const std::string& sUser)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flag, account_id, account_num, company_name, contact, enc_cookie FROM customer "
                   "WHERE account_num = :AccNum";
    query.SetString(":AccNum", sAccountNum);
    int64_t nFlag = 0;
    GrpCustomer_Request_Msg request;
    // A reference into the request, not a copy: the row callback fills the message that is sent,
    // and a cookie adopted during the push shows up here for the update below.
    GrpCustomerReq& push = request.m_Header;
    if (!QueryOne(query, error, "QVERR_FAILED_RETREIVE_ACCOUNT_INFO", sAccountNum, [&](ApiResultSet& row) {
            nFlag = sysdb::ColumnLong(row, 0);
            push.m_nAccId = sysdb::ColumnLong(row, 1);
            push.m_sAccountNum = sysdb::ColumnText(row, 2);
            push.m_sCompanyName = sysdb::ColumnText(row, 3);
            push.m_sContact = sysdb::ColumnText(row, 4);
            ReadGroupCookie(row, 5, push.m_AccCookie);
        }))
        return false;

    bool bCookieChanged = false;
    if (!PushToMembers<GrpCustomer_Request_Msg, GrpCustomer_Response_Msg>(
            request, push.m_AccCookie, bCookieChanged, error,
            [](GrpCustomer_Response_Msg& response) { return response.m_Header.m_AccCookie; }))
        return false;
    // Runs after the push, so a member's refusal leaves the row untouched. The bit is added to the
    // flags read above: 0x05 becomes 0x25, and 0x25 stays 0x25 when a share is repeated.
    if (!UpdateShared(sUser, groupaudit::kCustomer, "account_num = :AccNum", ":AccNum",
                      sAccountNum, "flag", nFlag | kShareSharedBit, bCookieChanged ? push.m_AccCookie : nullptr, error))
        return false;
    Announce(kShareCustomerChanged, 0, sAccountNum, "");
    // The LDAP settings follow the share; a failure to queue them leaves the
    // share in place.
    CApiError ldapError;
    QueueLdapSettingsReplication(0, push.m_nAccId, 0, ldapError);
    return true;
}

bool UnshareCustomer(const std::string& sAccountNum, CApiError& error, const std::string& sUser)
{
    // The clients are looked at first because a shared client requires a shared customer.
    // ShareClient enforces the same rule from the other side, so a customer is unshared after its
    // clients.
    ApiPreparedStatement clients;
    clients.m_sSQL = "SELECT flags, qvbox_snum FROM qvbox WHERE account_num = :AccNum";
    clients.SetString(":AccNum", sAccountNum);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(clients, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        if ((sysdb::ColumnLong(*rows, 0) & kShareSharedBit) != 0) {
            SetKeyError(error, kShareKeyErrorType, "QVERR_GROUP_CLIENT_SHARE_INUSE", sysdb::ColumnText(*rows, 1).c_str());
            return false;
        }
    }
    rows.reset();

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flag, account_id FROM customer WHERE account_num = :AccNum";
    query.SetString(":AccNum", sAccountNum);
    int64_t nFlag = 0;
    if (!QueryOne(query, error, "QVERR_FAILED_RETREIVE_ACCOUNT_INFO", sAccountNum,
                  [&](ApiResultSet& row) { nFlag = sysdb::ColumnLong(row, 0); }))
        return false;
    // Clears the one bit and keeps the others: 0x25 becomes 0x05. A customer that was not shared
    // passes through with its flags unchanged and still succeeds.
    if (!UpdateShared(sUser, groupaudit::kCustomer, "account_num = :AccNum", ":AccNum", sAccountNum, "flag",
                      nFlag & ~kShareSharedBit, nullptr, error))
        return false;
    Announce(kShareCustomerChanged, 0, sAccountNum, "");
    return true;
}

bool ShareClient(const std::string& sBoxSnum, CApiError& error, const std::string& sUser)
{
    ApiPreparedStatement query;
    // The columns are read by position, so the list and the callback's indexes must change
    // together. b.flags appears twice: index 0 is the base for the local update, index 9 goes to
    // the members as stored, before the shared bit is added. The join means that a client without
    // a customer row is reported as no client.
    query.m_sSQL = "SELECT b.flags, c.account_id, c.account_num, c.enc_cookie, b.box_id, b.qvbox_snum, b.enc_cookie, "
                   "b.contact, b.description, b.flags, b.service_start_date, b.service_end_date, c.flag "
                   "FROM customer c, qvbox b WHERE c.account_num = b.account_num AND b.qvbox_snum = :BoxNum";
    query.SetString(":BoxNum", sBoxSnum);
    int64_t nFlags = 0;
    int64_t nCustomerFlag = 0;
    GrpClient_Request_Msg request;
    GrpClientReq& push = request.m_Header;
    if (!QueryOne(query, error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sBoxSnum, [&](ApiResultSet& row) {
            nFlags = sysdb::ColumnLong(row, 0);
            push.m_nAccId = sysdb::ColumnLong(row, 1);
            push.m_sAccountNum = sysdb::ColumnText(row, 2);
            ReadGroupCookie(row, 3, push.m_AccCookie);
            push.m_nBoxId = sysdb::ColumnLong(row, 4);
            push.m_sBoxSnum = sysdb::ColumnText(row, 5);
            ReadGroupCookie(row, 6, push.m_BoxCookie);
            push.m_sContact = sysdb::ColumnText(row, 7);
            push.m_sDescription = sysdb::ColumnText(row, 8);
            push.m_nFlags = sysdb::ColumnLong(row, 9);
            push.m_nServiceStart = sysdb::ColumnLong(row, 10);
            push.m_nServiceEnd = sysdb::ColumnLong(row, 11);
            nCustomerFlag = sysdb::ColumnLong(row, 12);
        }))
        return false;

    ApiPreparedStatement addresses;
    addresses.m_sSQL = "SELECT from_addr, to_addr FROM qvbox_address WHERE box_id = :BoxID";
    addresses.SetLong(":BoxID", push.m_nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(addresses, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        GrpClientList range;
        const std::string sFrom = sysdb::ColumnText(*rows, 0);
        const std::string sTo = sysdb::ColumnText(*rows, 1);
        // At most the size minus one characters are copied, so a longer address is cut. The last
        // byte is not written here; termination rests on GrpClientList starting out zeroed.
        std::strncpy(range.m_szIPFrom, sFrom.c_str(), sizeof range.m_szIPFrom - 1);
        std::strncpy(range.m_szIPTo, sTo.c_str(), sizeof range.m_szIPTo - 1);
        request.m_Items.push_back(range);
    }
    rows.reset();

    // The flag comes from the same joined row as the client, so no second query for the customer
    // is needed.
    if ((nCustomerFlag & kShareSharedBit) == 0) {
        SetKeyError(error, kShareKeyErrorType, "QVERR_GROUP_ACCOUNT_NOT_SHARED", push.m_sAccountNum.c_str());
        return false;
    }

    ApiPreparedStatement tools;
    tools.m_sSQL = "SELECT tools FROM clients_tools WHERE box_id = :BoxID";
    tools.SetLong(":BoxID", push.m_nBoxId);
    rows = sysdb::Query(tools, error);
    if (!rows)
        return false;
    // No tools row, or a NULL in it, is not an error: m_Tools keeps its initial content and the
    // share goes on.
    if (rows->Next() == 0 && !rows->isNULL(0))
        rows->getBinary(0, push.m_Tools, kGrpToolsSize);
    rows.reset();

    bool bCookieChanged = false;
    // Both cookies travel in the request, but only the client's is followed in the replies and
    // stored; the customer's is settled by ShareCustomer.
    if (!PushToMembers<GrpClient_Request_Msg, GrpClient_Response_Msg>(
            request, push.m_BoxCookie, bCookieChanged, error,
            [](GrpClient_Response_Msg& response) { return response.m_Header.m_BoxCookie; }))
        return false;
    if (!UpdateShared(sUser, groupaudit::kQvbox, "qvbox_snum = :BoxNum", ":BoxNum", sBoxSnum,
                      "flags", nFlags | kShareSharedBit, bCookieChanged ? push.m_BoxCookie : nullptr, error))
        return false;
    Announce(kShareClientChanged, push.m_nBoxId, push.m_sAccountNum, sBoxSnum);
    CApiError ldapError;
    QueueLdapSettingsReplication(0, 0, push.m_nBoxId, ldapError);
    return true;
}

bool UnshareClient(const std::string& sBoxSnum, CApiError& error, const std::string& sUser)
{
    // No look at the customer is needed, since clearing a client's bit cannot leave a shared
    // client under an unshared customer.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flags FROM qvbox WHERE qvbox_snum = :BoxNum";
    query.SetString(":BoxNum", sBoxSnum);
    int64_t nFlags = 0;
    if (!QueryOne(query, error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sBoxSnum,
                  [&](ApiResultSet& row) { nFlags = sysdb::ColumnLong(row, 0); }))
        return false;
    if (!UpdateShared(sUser, groupaudit::kQvbox, "qvbox_snum = :BoxNum", ":BoxNum", sBoxSnum, "flags",
                      nFlags & ~kShareSharedBit, nullptr, error))
        return false;
    // Only the flags were queried, so the announcement has box id 0 and no account number; the
    // serial number identifies the client.
    Announce(kShareClientChanged, 0, "", sBoxSnum);
    return true;
}
