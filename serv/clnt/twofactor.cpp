/*
 * Serves a backup client's two-factor requests. SysOnClient2FA casts the general request and
 * response to their 2FA types, takes the client id from the session rather than from the request,
 * and routes on the operation number. The user list lives in clients_users and is read and written
 * here; sending and checking passcodes is left to the director. Addresses are encoded on the way
 * into the table and decoded on the way out. A failure travels in the response's m_Error, never in
 * the return value.
 */
#include "serv/clnt/twofactor.h"

#include <memory>
#include <string>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/records/twofactorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"

namespace {

constexpr int32_t kTwoFactorRefusalType = 0x301;
// The replication change record of a changed user list.
constexpr int32_t kUsersChangedKind = 7;

// The plain address of a stored one: the coder's forms are decoded, any
// other text is plain already.
bool DecodeAddress(const std::string& sStored, std::string& sPlain, CApiError& error)
{
    // compare() clips the count to the text's length, so an empty or very short address just fails
    // to match and is passed on as plain.
    const bool bAes256 = sStored.compare(0, CEncryptedValue::PREFIX_LENGTH, "aes-256-cbc$") == 0;
    const bool bAes128 = sStored.compare(0, CEncryptedValue::PREFIX_LENGTH, "aes-128-cbc$") == 0;
    if (!bAes256 && !bAes128) {
        sPlain = sStored;
        return true;
    }
    // The type follows the prefix of this one value, so a list may mix AES-256, AES-128 and plain
    // rows.
    CEncryptedValue value(bAes256 ? CEncryptedValue::TYPE_AES256 : CEncryptedValue::TYPE_AES128);
    return value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
}

// No transaction is opened here, so the order of the steps carries the meaning: the passcode is
// checked before anything is deleted, and the update stamp and change record come last, so that
// they are written only for a complete list.
void ReplaceUsers(const ClientSessionIds& ids, const Client2FA_Request_Msg& request, CApiError& error)
{
    // The last two flags mean administrator and mark only, as in SysOnClient2FA: true, false asks
    // for the administrator's passcode and consumes a use.
    if (!GetQvDirector().Validate2FAPasscode(ids.nClientId, request.m_Header.m_sUserName,
                                             request.m_Header.m_sPasscode, error, true, false))
        return;
    // Declared ahead of the connection and kept to the end of the function, so it spans every
    // statement run on pDatabase.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM clients_users WHERE box_id = :BoxID";
    remove.SetLong(":BoxID", ids.nClientId);
    if (!sysdb::Execute(*pDatabase, remove, error))
        return;
    const CEncryptedValue coder(CEncryptedValue::TYPE_AES256);
    // An empty item list is valid: the client ends up with no users, and the stamp and change
    // record still follow.
    for (const Client2FAList& item : request.m_Items) {
        std::string sStored;
        if (!coder.Encode(reinterpret_cast<const unsigned char*>(item.m_sEmailAddr.data()), item.m_sEmailAddr.size(),
                          sStored, error))
            return;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO clients_users (box_id, user_name, email_addr) VALUES (:BoxID, :UserName, :Addr)";
        insert.SetLong(":BoxID", ids.nClientId);
        insert.SetString(":UserName", item.m_sUserName);
        insert.SetString(":Addr", sStored);
        if (!sysdb::Execute(*pDatabase, insert, error))
            return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE clients_tools SET last_users_update = :Updated WHERE box_id = :BoxID";
    // The stamp is the value the client sent, not the server's clock.
    update.SetLong(":Updated", request.m_Header.m_nLastUsersUpdate);
    update.SetLong(":BoxID", ids.nClientId);
    if (!sysdb::Execute(*pDatabase, update, error))
        return;
    ReplicationRequest change;
    change.nKind = kUsersChangedKind;
    GetQvDirector().ReplicationPutRequest(change, true);
}

// Rows already added stay in the response when a later one fails, so a reader has to look at
// m_Error before taking the list as complete.
void ListUsers(const ClientSessionIds& ids, Client2FA_Response_Msg& response)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT user_name, email_addr FROM clients_users WHERE box_id = :BoxID";
    select.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, response.m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        Client2FAList item;
        item.m_sUserName = sysdb::ColumnText(*rows, 0);
        std::string sStored = sysdb::ColumnText(*rows, 1);
        const bool bDecoded = DecodeAddress(sStored, item.m_sEmailAddr, response.m_Error);
        // Wiped before the result is looked at, so that the failure path clears it too; for a row
        // stored plain this text is the address itself.
        WipeSecretText(sStored);
        if (!bDecoded)
            return;
        response.m_Items.push_back(item);
    }
}

// The uses a new passcode allows, held within the store's range.
int32_t UsesAsked(int64_t nUses)
{
    constexpr int64_t kMostUses = 0x7FFFFFFF;
    // The limits are applied in 64 bits, before the cast: 0 and -5 give 1, and 4294967296 gives
    // 0x7FFFFFFF where a bare cast would give 0.
    return static_cast<int32_t>(nUses > kMostUses ? kMostUses : nUses < 1 ? 1 : nUses);
}

}  // namespace

// pResponse must not be null, since its error is bound before any check. A null or foreign
// pRequest is allowed for: the cast gives null and the request is refused.
int SysOnClient2FA(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pAsk = dynamic_cast<Client2FA_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<Client2FA_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pAsk == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(error, kTwoFactorRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    const Client2FAReq& header = pAsk->m_Header;
    switch (nOperation) {
    case kClient2FAOpReplaceUsers:
        ReplaceUsers(ids, *pAsk, error);
        break;
    case kClient2FAOpListUsers:
        ListUsers(ids, *pAnswer);
        break;
    case kClient2FAOpSendAdminCode:
    case kClient2FAOpSendUserCode:
        // Both send operations share this call: the flag selects the administrator or the user,
        // and the address is written straight into the response header.
        GetQvDirector().Request2FAPasscode(ids.nClientId, header.m_sUserName, pAnswer->m_Header.m_sEmailAddr, error,
                                           nOperation == kClient2FAOpSendAdminCode,
                                           UsesAsked(header.m_nPasscodeUses));
        break;
    case kClient2FAOpUseAdminCode:
    case kClient2FAOpUseUserCode:
    case kClient2FAOpMarkUserCode:
    case kClient2FAOpMarkAdminCode:
        // The first flag says administrator, the second mark only: using a user's code passes
        // false, false and marking an administrator's passes true, true. The mark operations are
        // numbered user first, the use operations administrator first, so odd or even does not
        // tell whose code is meant.
        GetQvDirector().Validate2FAPasscode(
            ids.nClientId, header.m_sUserName, header.m_sPasscode, error,
            nOperation == kClient2FAOpUseAdminCode || nOperation == kClient2FAOpMarkAdminCode,
            nOperation == kClient2FAOpMarkUserCode || nOperation == kClient2FAOpMarkAdminCode);
        break;
    default:
        SetKeyError(error, kTwoFactorRefusalType, "QVERR_INVALID_OPERATION");
        break;
    }
    return 0;
}
