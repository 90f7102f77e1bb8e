/*
 * Carries out the LDAP settings operations that OperOnLdapSettings dispatches: servers in
 * ldap_qvsys, customers' settings in ldap_customer and clients' settings in ldap_qvbox. Requests
 * are checked first, reads and validation are answered at once, and only the writing operations go
 * on to take a connection under the process manager user. Errors go into the response, and a loop
 * over request items stops at the first one, with earlier items already handled. The installed
 * ILdapSettingsServices is the shared state: it tells whether an owner is shared, queues changes
 * and validates servers, and may be null.
 */
#include "sysrecords/ldapsettings.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <string.h>

#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "util/uuidtext.h"

namespace {

constexpr int32_t kLdapSettingsErrorType = 0x301;
// Flag bit of a setting removed while its owner is shared.
constexpr int64_t kRemovedWhileShared = 1;
// The status of a failed validation (system/links/ldapclients.h).
constexpr int64_t kLdapStatusFailed = 3;
// The prefix of the stored-secret form the consoles send passwords in.
constexpr char kStoredSecretPrefix[] = "aes-256-cbc$";

// Null until SetLdapSettingsServices installs an object. Without one, changes are not queued,
// removals delete rows outright, and validation answers an error.
std::atomic<ILdapSettingsServices*> g_pLdapServices{nullptr};

int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Holds a password's plain text and wipes it when it goes.
class CWipedText {
public:
    // Keeps a reference, not a copy, so the string must outlive this object. Declaring the wiper
    // after its string ensures that it is destroyed first.
    explicit CWipedText(std::string& sText) : m_sText(sText) {}
    // Wipes what the string holds at that moment, including text assigned after construction.
    // explicit_bzero is needed because a plain memset on memory about to be freed may be optimised
    // away.
    ~CWipedText() { explicit_bzero(m_sText.data(), m_sText.size()); }
    CWipedText(const CWipedText&) = delete;
    CWipedText& operator=(const CWipedText&) = delete;

private:
    std::string& m_sText;
};

// The live settings (not removed while shared) of the owner pszIdName
// names: one item per row of the query, filled by fill from its three
// columns.  A failed query leaves its error in the response.
template <class Fill>
void ReadSettings(const char* pszSql, const char* pszIdName, int64_t nId, LdapSettings_Response_Msg& response,
                  Fill fill)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSql;
    query.SetLong(pszIdName, nId);
    // The SQL keeps rows with (flag & 1) = 0: flag 4 gives 0 and is listed, flag 5 gives 1 and is
    // hidden. Each query text passed in therefore has to contain :DeleteFlag as well as the
    // owner's parameter.
    query.SetLong(":DeleteFlag", kRemovedWhileShared);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0)
        fill(*rows, response.m_Items.emplace_back());
}

void ReadAccountSetting(int64_t nAccountId, LdapSettings_Response_Msg& response)
{
    // The lambda reads columns by position, so its indexes have to follow the SELECT list. They
    // differ between the two readers: column 0 is the ldap_id here and the domain in
    // ReadClientSetting.
    ReadSettings("SELECT  ldap_id, domain, flag  FROM ldap_customer  WHERE account_id = :AccountID  AND   "
                 "(flag & :DeleteFlag )=0 ",
                 ":AccountID", nAccountId, response, [](ApiResultSet& row, LdapSettingsList& item) {
                     item.m_nLdapId = sysdb::ColumnLong(row, 0);
                     item.m_sDomain = sysdb::ColumnText(row, 1);
                     item.m_nFlags = sysdb::ColumnLong(row, 2);
                 });
}

void ReadClientSetting(int64_t nBoxId, LdapSettings_Response_Msg& response)
{
    ReadSettings("SELECT  domain, username, flag  FROM   ldap_qvbox  WHERE  box_id = :BoxID  AND   "
                 "(flag & :DeleteFlag )=0 ",
                 ":BoxID", nBoxId, response, [](ApiResultSet& row, LdapSettingsList& item) {
                     item.m_sDomain = sysdb::ColumnText(row, 0);
                     item.m_sUserName = sysdb::ColumnText(row, 1);
                     item.m_nFlags = sysdb::ColumnLong(row, 2);
                 });
}

// An id above 0 lists that one server; 0 or below lists all of them. The password column is
// selected either way, but reaches the item only with bWithPasswords.
void ListServers(int64_t nLdapId, bool bWithPasswords, LdapSettings_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = nLdapId > 0 ? "SELECT ldap_id, address, description, domain, username, password, flag "
                                 "FROM ldap_qvsys WHERE ldap_id = :LdapID ORDER BY ldap_id"
                               : "SELECT ldap_id, address, description, domain, username, password, flag "
                                 "FROM ldap_qvsys ORDER BY ldap_id";
    if (nLdapId > 0)
        query.SetLong(":LdapID", nLdapId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        LdapSettingsList& item = response.m_Items.emplace_back();
        item.m_nLdapId = sysdb::ColumnLong(*rows, 0);
        item.m_sAddress = sysdb::ColumnText(*rows, 1);
        item.m_sDescription = sysdb::ColumnText(*rows, 2);
        item.m_sDomain = sysdb::ColumnText(*rows, 3);
        item.m_sUserName = sysdb::ColumnText(*rows, 4);
        if (bWithPasswords)
            item.m_sPassword = sysdb::ColumnText(*rows, 5);
        item.m_nFlags = sysdb::ColumnLong(*rows, 6);
    }
}

// The queueing of a change for the group; nothing without services.
bool Queue(int64_t nLdapId, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    ILdapSettingsServices* pServices = g_pLdapServices.load();
    // Having no services counts as success, so the callers' loops go on. Callers fill one of the
    // three ids to say what changed, a server, an account or a client, and pass 0 for the others.
    return pServices == nullptr || pServices->QueueReplication(nLdapId, nAccountId, nClientId, error);
}

// One client's setting: its row updated, or inserted when it has none.
bool StoreClientSetting(ApiDatabase& database, const LdapSettingsList& item, int64_t tNow, CApiError& error)
{
    // Two statements take the place of a look-up: with a row present the update changes it and the
    // insert's NOT EXISTS adds nothing; without one the update matches no row and the insert adds
    // it. The update comes first, otherwise a freshly inserted row would be written twice.
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE ldap_qvbox SET domain = :Domain, username = :UserName, flag = :Flag, "
                    "last_update = :Now WHERE box_id = :BoxID";
    update.SetString(":Domain", item.m_sDomain);
    update.SetString(":UserName", item.m_sUserName);
    // The flag is overwritten, not merged, so storing with the removal bit clear brings back a
    // setting marked as removed: a row with flag 1 stored as 0 is listed again.
    update.SetLong(":Flag", item.m_nFlags);
    update.SetLong(":Now", tNow);
    update.SetLong(":BoxID", item.m_nBoxId);
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO ldap_qvbox (box_id, domain, username, flag, last_update) "
                    "SELECT :BoxID, :Domain, :UserName, :Flag, :Now "
                    "WHERE NOT EXISTS (SELECT 1 FROM ldap_qvbox WHERE box_id = :BoxID)";
    insert.SetString(":Domain", item.m_sDomain);
    insert.SetString(":UserName", item.m_sUserName);
    insert.SetLong(":Flag", item.m_nFlags);
    insert.SetLong(":Now", tNow);
    insert.SetLong(":BoxID", item.m_nBoxId);
    return sysdb::Execute(database, update, error) && sysdb::Execute(database, insert, error);
}

void StoreClientSettings(ApiDatabase& database, const LdapSettings_Request_Msg& request,
                         LdapSettings_Response_Msg& response)
{
    const int64_t tNow = Now();
    // An item is queued only after its row is stored. A failure in either step ends the loop,
    // leaving the items before it stored and queued.
    for (const LdapSettingsList& item : request.m_Items)
        if (!StoreClientSetting(database, item, tNow, response.m_Error) ||
            !Queue(0, 0, item.m_nBoxId, response.m_Error))
            return;
}

// The server's columns from an item (all but its id).
void BindServerColumns(ApiPreparedStatement& statement, const LdapSettingsList& item, int64_t tNow)
{
    statement.SetString(":Address", item.m_sAddress);
    statement.SetString(":Description", item.m_sDescription);
    statement.SetString(":Domain", item.m_sDomain);
    statement.SetString(":Username", item.m_sUserName);
    statement.SetString(":Password", item.m_sPassword);
    statement.SetLong(":Flag", item.m_nFlags);
    statement.SetLong(":LastUpdate", tNow);
}

// A password to store must be empty or carry the stored-secret form's
// prefix; it is then stored as received.  Anything else would be a bind
// password in clear: it is refused with the decoder's error.
bool IsStorablePassword(const std::string& sPassword, CApiError& error)
{
    if (sPassword.empty() || sPassword.rfind(kStoredSecretPrefix, 0) == 0)
        return true;
    // Decoding works in place on the string it is given, so it gets a copy and the request keeps
    // its value. The wiper clears the copy on return.
    std::string sPlain = sPassword;
    CWipedText wipe(sPlain);
    return CEncryptedValue::DecryptSettingValue(sPlain, error);
}

void AddServers(ApiDatabase& database, const LdapSettings_Request_Msg& request, LdapSettings_Response_Msg& response)
{
    const int64_t tNow = Now();
    for (const LdapSettingsList& item : request.m_Items) {
        if (!IsStorablePassword(item.m_sPassword, response.m_Error))
            return;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO ldap_qvsys (address, description, domain, username, password, flag, "
                        "last_update, ldap_guid)  VALUES (:Address, :Description, :Domain, :Username, :Password, "
                        ":Flag, :LastUpdate, :Guid)";
        BindServerColumns(insert, item, tNow);
        // Made anew for each item, so servers added by one request do not share a ldap_guid.
        insert.SetString(":Guid", MakeUuidText());
        if (!sysdb::Execute(database, insert, response.m_Error))
            return;
    }
}

// The first column of the first row as a number (0 without a row).
bool CountOf(ApiPreparedStatement& query, int64_t& nCount, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    nCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

void DeleteServer(ApiDatabase& database, int64_t nLdapId, LdapSettings_Response_Msg& response)
{
    ApiPreparedStatement count;
    // Customers whose setting was removed while shared do not hold the server back: RemoveSetting
    // sets their ldap_id to null, so this count no longer finds them.
    count.m_sSQL = "SELECT count(*)  FROM  ldap_customer  WHERE ldap_id = :LdapID ";
    count.SetLong(":LdapID", nLdapId);
    int64_t nUsers = 0;
    if (!CountOf(count, nUsers, response.m_Error))
        return;
    if (nUsers > 0) {
        SetKeyError(response.m_Error, kLdapSettingsErrorType, "ERR_LDAP_SERVER_IN_USE");
        return;
    }
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM ldap_qvsys  WHERE ldap_id = :LdapID";
    remove.SetLong(":LdapID", nLdapId);
    sysdb::Execute(database, remove, response.m_Error);
}

// Removes an owner's setting (the customer's, else the client's): marked
// when the owner is shared (and the change queued), else deleted.
void RemoveSetting(ApiDatabase& database, bool bCustomer, int64_t nOwnerId, LdapSettings_Response_Msg& response)
{
    bool bShared = false;
    if (ILdapSettingsServices* pServices = g_pLdapServices.load()) {
        const bool bChecked = bCustomer ? pServices->IsCustomerShared(nOwnerId, bShared, response.m_Error)
                                        : pServices->IsClientShared(nOwnerId, bShared, response.m_Error);
        // If the sharing check fails nothing is changed, since the choice between marking and
        // deleting depends on its answer.
        if (!bChecked)
            return;
    }
    ApiPreparedStatement statement;
    if (bCustomer) {
        // ORs in the removal bit and keeps the other flags: 4 becomes 5. The domain and ldap_id
        // are emptied in the same statement, so the marked row no longer refers to a server.
        statement.m_sSQL = bShared ? "UPDATE ldap_customer    SET flag = flag | :DeleteFlag,        last_update = "
                                     ":LastUpdate,        domain = '',        ldap_id = null   WHERE account_id = "
                                     ":AccountID"
                                   : "DELETE FROM ldap_customer   WHERE account_id = :AccountID";
        statement.SetLong(":AccountID", nOwnerId);
    } else {
        statement.m_sSQL = bShared ? "UPDATE ldap_qvbox    SET domain='',       username='',       flag = flag | "
                                     ":DeleteFlag,       last_update = :LastUpdate  WHERE box_id = :BoxID"
                                   : "DELETE FROM ldap_qvbox  WHERE box_id = :BoxID";
        statement.SetLong(":BoxID", nOwnerId);
    }
    if (bShared) {
        statement.SetLong(":DeleteFlag", kRemovedWhileShared);
        statement.SetLong(":LastUpdate", Now());
    }
    // Only a marked row is queued, and only after its update succeeded. Customer 12 is queued as
    // (0, 12, 0), client 12 as (0, 0, 12).
    if (sysdb::Execute(database, statement, response.m_Error) && bShared)
        Queue(0, bCustomer ? nOwnerId : 0, bCustomer ? 0 : nOwnerId, response.m_Error);
}

void ModifyServers(ApiDatabase& database, const LdapSettings_Request_Msg& request,
                   LdapSettings_Response_Msg& response)
{
    const int64_t tNow = Now();
    for (const LdapSettingsList& item : request.m_Items) {
        // An empty password passes this check too; in the update below it then means that the
        // stored one stays.
        if (!IsStorablePassword(item.m_sPassword, response.m_Error))
            return;
        ApiPreparedStatement update;
        // A console never holds the stored password (the list answers it
        // empty): an item without one keeps it.
        update.m_sSQL = "UPDATE ldap_qvsys    SET address=:Address, description=:Description,        "
                        "domain=:Domain, username=:Username, "
                        "password=CASE WHEN :Password = '' THEN password ELSE :Password END,       "
                        "flag=:Flag, last_update = :LastUpdate  WHERE ldap_id=:LdapID";
        BindServerColumns(update, item, tNow);
        update.SetLong(":LdapID", item.m_nLdapId);
        if (!sysdb::Execute(database, update, response.m_Error) || !Queue(item.m_nLdapId, 0, 0, response.m_Error))
            return;
    }
}

// The request has an item (OperOnLdapSettings checks).
void SetAccountSetting(ApiDatabase& database, const LdapSettings_Request_Msg& request,
                       LdapSettings_Response_Msg& response)
{
    const int64_t nAccountId = request.m_Header.m_nAccountID;
    // Only the first item is used. Calling front() on an empty list would be undefined, hence the
    // check before dispatch.
    const LdapSettingsList& item = request.m_Items.front();
    ApiPreparedStatement count;
    // There is no filter on the removal flag: a row marked as removed is counted too, so it is
    // updated instead of a second row being inserted for the account.
    count.m_sSQL = "SELECT  count(*)  FROM ldap_customer  WHERE account_id = :AccountID";
    count.SetLong(":AccountID", nAccountId);
    int64_t nRows = 0;
    if (!CountOf(count, nRows, response.m_Error))
        return;
    ApiPreparedStatement store;
    store.m_sSQL = nRows > 0 ? "UPDATE ldap_customer    SET ldap_id=:LdapID, domain=:Domain,        flag=:Flag, "
                               "last_update = :LastUpdate   WHERE account_id=:AccountID"
                             : "INSERT INTO ldap_customer (account_id, ldap_id, domain, flag, last_update)    "
                               "VALUES (:AccountID, :LdapID, :Domain, :Flag, :LastUpdate)";
    store.SetLong(":AccountID", nAccountId);
    store.SetLong(":LdapID", item.m_nLdapId);
    store.SetString(":Domain", item.m_sDomain);
    store.SetLong(":Flag", item.m_nFlags);
    store.SetLong(":LastUpdate", Now());
    if (sysdb::Execute(database, store, response.m_Error))
        Queue(0, nAccountId, 0, response.m_Error);
}

// An item without a password takes the stored one of its server when it
// names the stored address and user; false only when the look-up fails.
bool TakeStoredPassword(LdapSettingsList& item, CApiError& error)
{
    if (!item.m_sPassword.empty() || item.m_nLdapId <= 0)
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT address, username, password FROM ldap_qvsys WHERE ldap_id = :LdapID";
    query.SetLong(":LdapID", item.m_nLdapId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Address and user must both equal the stored ones, otherwise a stored password would be tried
    // against whichever address or user the request names. On a mismatch or an unknown id the
    // password stays empty and the call still returns true.
    if (rows->Next() == 0 && sysdb::ColumnText(*rows, 0) == item.m_sAddress &&
        sysdb::ColumnText(*rows, 1) == item.m_sUserName)
        item.m_sPassword = sysdb::ColumnText(*rows, 2);
    return true;
}

void ValidateServers(const LdapSettings_Request_Msg& request, LdapSettings_Response_Msg& response)
{
    for (const LdapSettingsList& given : request.m_Items) {
        // A working copy, because the password is filled in and decoded in place while the
        // request's items stay as received.
        LdapSettingsList item = given;
        // Set up before the password is fetched or decoded, so that each way out of this round,
        // early return or not, wipes what the copy then holds.
        CWipedText wipe(item.m_sPassword);
        if (!TakeStoredPassword(item, response.m_Error))
            return;
        // Has to follow TakeStoredPassword: a password fetched from ldap_qvsys is in the form it
        // was stored in and needs decoding just like one sent with the request.
        if (!CEncryptedValue::DecryptSettingValue(item.m_sPassword, response.m_Error))
            return;
        int64_t nStatus = kLdapStatusFailed;
        ILdapSettingsServices* pServices = g_pLdapServices.load();
        // A missing service is an error here, unlike in Queue, because nothing else in this code
        // can check a server.
        if (pServices == nullptr) {
            SetKeyError(response.m_Error, kLdapSettingsErrorType, "ERR_LDAP_SERVER_VALIDATION_FAILED");
            return;
        }
        if (!pServices->ValidateServer(item, nStatus, response.m_Error))
            return;
    }
}

}  // namespace

// Returns the object installed before, so the caller can put it back. Ownership does not pass:
// nothing here deletes either object.
ILdapSettingsServices* SetLdapSettingsServices(ILdapSettingsServices* pServices)
{
    return g_pLdapServices.exchange(pServices);
}

int OperOnLdapSettings(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pSettings = dynamic_cast<LdapSettings_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<LdapSettings_Response_Msg*>(pResponse);
    // The range test relies on kAddServers being the lowest and kValidateServers the highest
    // operation number. dynamic_cast gives null for a null pointer as well as for a message of
    // another type, so both cases end here.
    if (pSettings == nullptr || pAnswer == nullptr || nOperation < ldapsettings::kAddServers ||
        nOperation > ldapsettings::kValidateServers) {
        if (pResponse != nullptr)
            SetKeyError(pResponse->m_Error, kLdapSettingsErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const LdapSettingsReq& header = pSettings->m_Header;
    // An operation that needs items has to be listed here. Without its entry, SetAccountSetting
    // would call front() on an empty list, and the looping operations would answer an empty
    // request without an error.
    const bool bTakesItems = nOperation == ldapsettings::kAddServers || nOperation == ldapsettings::kModifyServers ||
                             nOperation == ldapsettings::kSetAccountSetting ||
                             nOperation == ldapsettings::kStoreClientSettings ||
                             nOperation == ldapsettings::kValidateServers;
    if (bTakesItems && pSettings->m_Items.empty()) {
        SetKeyError(pAnswer->m_Error, kLdapSettingsErrorType, "QVERR_MISSING_PARAMETER");
        return 0;
    }
    switch (nOperation) {
    case ldapsettings::kListServers:
        // Passwords are included only when the call comes without a dispatcher; with one, the
        // items' password field is not filled.
        ListServers(header.m_nLdapId, pDispatcher == nullptr, *pAnswer);
        return 0;
    case ldapsettings::kAccountSetting:
        ReadAccountSetting(header.m_nAccountID, *pAnswer);
        return 0;
    case ldapsettings::kClientSetting:
        ReadClientSetting(header.m_nBoxId, *pAnswer);
        return 0;
    case ldapsettings::kValidateServers:
        ValidateServers(*pSettings, *pAnswer);
        return 0;
    default:
        break;
    }
    // Declared at function level so that it lasts until the chosen write is done; the connection
    // is taken for this user.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), pAnswer->m_Error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case ldapsettings::kAddServers:
        AddServers(*pDatabase, *pSettings, *pAnswer);
        break;
    case ldapsettings::kDeleteServer:
        DeleteServer(*pDatabase, header.m_nLdapId, *pAnswer);
        break;
    case ldapsettings::kRemoveAccountSetting:
        RemoveSetting(*pDatabase, true, header.m_nAccountID, *pAnswer);
        break;
    case ldapsettings::kRemoveClientSetting:
        RemoveSetting(*pDatabase, false, header.m_nBoxId, *pAnswer);
        break;
    case ldapsettings::kModifyServers:
        ModifyServers(*pDatabase, *pSettings, *pAnswer);
        break;
    case ldapsettings::kSetAccountSetting:
        SetAccountSetting(*pDatabase, *pSettings, *pAnswer);
        break;
    case ldapsettings::kStoreClientSettings:
        StoreClientSettings(*pDatabase, *pSettings, *pAnswer);
        break;
    }
    return 0;
}
