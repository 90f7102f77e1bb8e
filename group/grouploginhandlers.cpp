/*
 * Answers the requests by which another server of the replication group introduces itself, aligns
 * sequences, logs in and exchanges the member list. A passed version check marks the session; the
 * sequence request and register operations 0, 4 and 5 depend on that mark, while login compares
 * the group code itself and the member-list exchange depends on the login. The handlers return 0
 * whatever happens, so the outcome is in the response's error. Both ways of taking over a member
 * list go through ReplaceAndConfigure, which commits table and configuration together before it
 * empties the connection pool and reloads.
 */
#include "group/grouploginhandlers.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "api/apimanager.h"
#include "group/groupconnection.h"
#include "group/grouplockhold.h"
#include "group/groupservices.h"
#include "group/groupsession.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"

namespace {

constexpr int32_t kKeyType = 0x301;
// The reserved triple and lock kind of the group-wide registration lock.
constexpr int64_t kGroupLockId = -5;
constexpr int32_t kGroupLockKind = 20;

int64_t OwnMemberId() { return Settings().GetLong(configid::kReplicationServerId); }

// The group code check; a server without a code (0) accepts none.  The
// comparison takes the same time whatever the values.
bool GroupCodeMatches(int64_t nGiven)
{
    const int64_t nOwn = Settings().GetLong(configid::kServerGroupCode);
    // The XOR is 0 only for equal codes, and the OR adds a 1 when the own code is 0. Own 5, given
    // 5 yields 0 and matches; own 0, given 0 yields 1 and does not.
    const uint64_t nDiff = static_cast<uint64_t>(nOwn) ^ static_cast<uint64_t>(nGiven);
    return (nDiff | static_cast<uint64_t>(nOwn == 0)) == 0;
}

void SetWrongCode(CApiError& error) { SetKeyError(error, kKeyType, "QVERR_WRONG_DRGROUP_BUZZ_CODE"); }

void SetWrongMemberId(CApiError& error, int64_t nOwn, int64_t nGiven)
{
    SetKeyError(error, kKeyType, "QVERR_WRONG_GROUP_ID", static_cast<int32_t>(nOwn), static_cast<int32_t>(nGiven));
}

// A handler called on a dispatcher that is no group connection.
bool HaveSession(IGroupSession* pSession, CApiError& error)
{
    if (pSession != nullptr)
        return true;
    SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
    return false;
}

// The addresses of the query's rows; false with the database error.
bool QueryAddresses(ApiDatabase& database, ApiPreparedStatement& query, std::set<std::string>& out, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Next answers 0 for a row. Finding no rows is not an error: the set stays as it was and the
    // result is true.
    while (rows->Next() == 0)
        out.insert(sysdb::ColumnText(*rows, 0));
    return true;
}

// Whether the address is listed: under the member (bOthers false) or
// under any member but it (bOthers true).
bool AddressListed(ApiDatabase& database, int64_t nMemberId, bool bOthers, const std::string& sAddress,
                   bool& bListed, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = bOthers ? "SELECT ip_addr FROM qvsys_group WHERE grp_id != :GrpID"
                           : "SELECT ip_addr FROM qvsys_group WHERE grp_id = :GrpID";
    query.SetLong(":GrpID", nMemberId);
    std::set<std::string> addresses;
    if (!QueryAddresses(database, query, addresses, error))
        return false;
    // The addresses are compared as exact text, so another spelling of the same address counts as
    // not listed. bListed is written only when the query succeeded.
    bListed = addresses.count(sAddress) != 0;
    return true;
}

// The gate of GrpSequence and GrpRegister 4 and 5: a passed GrpVersion,
// and before login an address listed under another member, unless this
// server is in no group yet (its enrolment).  A register (0) makes the same
// address check itself, after its member id check.
bool PassesPreLoginGate(Api_Server_Manager* pDispatcher, IGroupSession& session, CApiError& error)
{
    // The order matters: the mark is required of logged-in peers too, and the address query runs
    // only for a connection that has not logged in, on a server that already has a member id.
    if (!session.GroupCodePassed()) {
        SetWrongCode(error);
        return false;
    }
    if (pDispatcher->IsLoggedIn())
        return true;
    const int64_t nOwn = OwnMemberId();
    if (nOwn < 1)
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    bool bListed = false;
    if (!AddressListed(*pDatabase, nOwn, true, session.PeerAddressText(), bListed, error))
        return false;
    if (!bListed) {
        SetKeyError(error, kKeyType, "QVERR_GROUP_INVALID_IPADDRESS");
        return false;
    }
    return true;
}

bool ParseProduct(int32_t nProduct, const char* pszName, QvVersionNumbers& numbers, CApiError& error)
{
    const std::string sText = GroupServices().VersionText(nProduct);
    if (ParseVersion(sText.c_str(), numbers, error))
        return true;
    error.AddErrorText(pszName);
    return false;
}

// Register (0) and the taking side of the exchange (6): the member table
// and the configuration changes in one transaction, then the reload.
bool ReplaceAndConfigure(ApiDatabase& database, const std::vector<GrpRegisterList>& list,
                         const std::map<int, int64_t>& changes, const std::string& sPeer, CApiError& error)
{
    {
        // The braces end the transaction object before the pool and the reload are touched. A
        // return in between skips Commit, so member rows and configuration values are not
        // committed one without the other.
        const std::unique_ptr<IGroupTransaction> pTransaction = GroupServices().OpenTransaction(database);
        if (!pTransaction->Begin(error))
            return false;
        if (!GrpReplaceMemberTable(list, sPeer, error, &database))
            return false;
        for (const auto& [nCfgId, nValue] : changes)
            if (!GrpSetConfigValue(database, nCfgId, nValue, sPeer, error, true))
                return false;
        if (!pTransaction->Commit(error))
            return false;
    }
    // Done only after the commit, so that neither step acts on rows that a failed commit would
    // drop. An error from the reload makes the result false but does not take the committed rows
    // back.
    GroupConnectionPool().Clear();
    GetQvDirector().reloadQvConfig(sPeer, error);
    return error.m_nNumber == 0;
}

}  // namespace

// Has to succeed before GrpOnSequence and register operations 0, 4 and 5, which otherwise answer
// the wrong-code error. The code is checked before any version is looked at, and a peer at exactly
// the minimum version passes.
int GrpOnVersion(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int)
{
    auto& request = static_cast<GrpVersion_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpVersion_Response_Msg&>(*pResponse);
    IGroupSession* pSession = GroupSessionOf(pDispatcher);
    if (!HaveSession(pSession, response.m_Error))
        return 0;
    if (!GroupCodeMatches(request.m_Header.m_nGroupCode)) {
        SetWrongCode(response.m_Error);
        return 0;
    }
    QvVersionNumbers minimum{};
    if (!ParseProduct(groupversion::kMinGroupPeer, "Qv-System Group", minimum, response.m_Error))
        return 0;
    const QvVersionNumbers peer{static_cast<int32_t>(request.m_Header.m_nVersionMajor),
                                static_cast<int32_t>(request.m_Header.m_nVersionMinor),
                                static_cast<int32_t>(request.m_Header.m_nVersionRelease),
                                static_cast<int32_t>(request.m_Header.m_nVersionBuild)};
    if (peer < minimum) {
        SetKeyError(response.m_Error, kKeyType, "QVERR_WRONG_GROUP_VERSION",
                    GroupServices().VersionText(groupversion::kMinGroupPeer));
        return 0;
    }
    // The mark depends on the peer's code and version alone. It is set before the own version text
    // is parsed, so a failure there leaves the version fields unfilled but the session passed.
    pSession->SetGroupCodePassed();
    QvVersionNumbers own{};
    if (ParseProduct(groupversion::kServer, "Qv-System", own, response.m_Error)) {
        response.m_Header.m_nVersionMajor = own[0];
        response.m_Header.m_nVersionMinor = own[1];
        response.m_Header.m_nVersionRelease = own[2];
        response.m_Header.m_nVersionBuild = own[3];
    }
    return 0;
}

// Gives one answer per requested item, in the request's order and under the same id. For id 2 with
// value 500 it returns what RaiseSysID(2, 500) answers; for id 3 the sent value is ignored and the
// current number is reported.
int GrpOnSequence(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int)
{
    auto& request = static_cast<GrpSequence_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpSequence_Response_Msg&>(*pResponse);
    IGroupSession* pSession = GroupSessionOf(pDispatcher);
    if (!HaveSession(pSession, response.m_Error) || !PassesPreLoginGate(pDispatcher, *pSession, response.m_Error))
        return 0;
    CQvDirector& director = GetQvDirector();
    for (const GrpSequenceList& item : request.m_Items) {
        GrpSequenceList answer;
        answer.m_nSysSeqID = item.m_nSysSeqID;
        const int32_t nKind = static_cast<int32_t>(item.m_nSysSeqID);
        // Only the sequences of rows that travel between members are raised
        // by a peer: accounts, clients, locations and billing locations.
        const bool bShared = nKind == 1 || nKind == 2 || nKind == 4 || nKind == 5;
        if (bShared)
            answer.m_nSysSeqValue = director.RaiseSysID(nKind, item.m_nSysSeqValue);
        else
            answer.m_nSysSeqValue = director.getSysID(nKind);
        response.m_Items.push_back(answer);
    }
    return 0;
}

// Checks in turn that replication is switched on, that the code matches, that the caller means
// this server and that its address is listed under the id it claims. The first failure ends the
// call before SetLoginEx and before the session learns the peer's member id.
int GrpOnLogin(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
               Abstract_Api_Structure* pResponse, int)
{
    auto& request = static_cast<GrpLogin_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpLogin_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    IGroupSession* pSession = GroupSessionOf(pDispatcher);
    if (!HaveSession(pSession, error))
        return 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sPeer = pSession->PeerAddressText();
    char szLogin[64];
    // The name is set ahead of the checks, so a refused attempt already carries the id it claimed,
    // GROUP(3) for sender 3. Even a 20-character number fits the 64 bytes.
    std::snprintf(szLogin, sizeof szLogin, "GROUP(%-ld)", static_cast<long>(request.m_Header.m_nSenderGrpID));
    pDispatcher->SetLogin(szLogin, sPeer.c_str());
    if (std::shared_ptr<Api_Manager> connection = pDispatcher->GetConnection())
        pDispatcher->SetLoginNumber(connection->GetConnectionLogNumber());

    if (!Settings().GetBool(configid::kGroupReplication)) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_DISABLED_FEATURE_ERR", std::string("Replication"));
        return 0;
    }
    if (!GroupCodeMatches(request.m_Header.m_nGroupCode)) {
        SetWrongCode(error);
        return 0;
    }
    const int64_t nOwn = OwnMemberId();
    if (request.m_Header.m_nTargetGrpID != nOwn) {
        SetWrongMemberId(error, nOwn, request.m_Header.m_nTargetGrpID);
        return 0;
    }
    bool bListed = false;
    // With bOthers false the address must belong to the sender's own id; the gate and register 0
    // ask instead for an address of a member other than this server.
    if (!AddressListed(*pDatabase, request.m_Header.m_nSenderGrpID, false, sPeer, bListed, error))
        return 0;
    if (!bListed) {
        SetKeyError(error, kKeyType, "QVERR_GROUP_INVALID_IPADDRESS");
        return 0;
    }
    response.m_Header.m_nGrpListVersion = Settings().GetLong(configid::kServerGroupLoginId);
    pDispatcher->SetLoginEx(szLogin, "", sPeer.c_str());
    pSession->SetPeerMemberId(request.m_Header.m_nSenderGrpID);
    return 0;
}

// Operations 1 to 3 are refused, 0 takes over a member list, 4 and 5 take and drop the group lock,
// and what follows them is the exchange. The lock operations return before the database connection
// below is taken.
int GrpOnRegister(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<GrpRegister_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpRegister_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    IGroupSession* pSession = GroupSessionOf(pDispatcher);
    if (!HaveSession(pSession, error))
        return 0;
    if (nOperation == 1 || nOperation == 2 || nOperation == 3) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // A register checks the member id and then the address itself (below).
    if (nOperation == 0 && !pSession->GroupCodePassed()) {
        SetWrongCode(error);
        return 0;
    }
    if ((nOperation == 4 || nOperation == 5) && !PassesPreLoginGate(pDispatcher, *pSession, error))
        return 0;
    const std::string sPeer = pSession->PeerAddressText();
    const int64_t nOwn = OwnMemberId();

    if (nOperation == 4) {
        // In operation 4 this field holds a lock mode, not a member id: 1 or 2 asks for the lock,
        // any other value, such as 0, only drops the held one.
        const int64_t nMode = request.m_Header.m_nGrpID;
        if (nMode != 1 && nMode != 2) {
            pSession->SetHeldHandle(nullptr);
            return 0;
        }
        // When the lock is not granted, the session keeps the handle it held before. On success
        // the new handle replaces that one.
        std::shared_ptr<CBackupSetLock> pLock;
        // Held for the connection, at most the hold limit: a member that
        // freezes after taking it loses it and its connection then.
        if (GetQvDirector().LockBackupSet(kGroupLockId, kGroupLockId, kGroupLockId, static_cast<int32_t>(nMode),
                                          kGroupLockKind, sPeer, pLock, error, -1, false))
            pSession->SetHeldHandle(HoldGroupLock(std::move(pLock), pDispatcher->GetConnection()));
        return 0;
    }
    if (nOperation == 5) {
        pSession->SetHeldHandle(nullptr);
        return 0;
    }

    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    std::map<int, int64_t> changes;
    if (nOperation == 0) {
        // A server that already has an id accepts a register only under that id and from an
        // address of another member. One without an id skips both tests and takes its id from the
        // request.
        if (nOwn > 0) {
            if (request.m_Header.m_nGrpID != nOwn) {
                SetWrongMemberId(error, nOwn, request.m_Header.m_nGrpID);
                return 0;
            }
            bool bListed = false;
            if (!AddressListed(*pDatabase, request.m_Header.m_nGrpID, true, sPeer, bListed, error))
                return 0;
            if (!bListed) {
                SetKeyError(error, kKeyType, "QVERR_GROUP_INVALID_IPADDRESS");
                return 0;
            }
        }
        // List version and rows are written in the same transaction, so they stay in step. The id
        // is added only at enrolment: own 0 and given 4 store both values, own 4 and given 4 only
        // the version.
        changes[configid::kServerGroupLoginId] = request.m_Header.m_nGrpListVersion;
        if (nOwn != request.m_Header.m_nGrpID)
            changes[configid::kReplicationServerId] = request.m_Header.m_nGrpID;
        ReplaceAndConfigure(*pDatabase, std::vector<GrpRegisterList>(request.m_Items.begin(), request.m_Items.end()), changes, sPeer, error);
        return 0;
    }

    // 6: the member-list exchange.
    if (!pDispatcher->IsLoggedIn()) {
        SetKeyError(error, kKeyType, "QVERR_GROUP_NOT_LOGIN");
        error.AddErrorText(sPeer.c_str());
        return 0;
    }
    if (request.m_Header.m_nGrpID != nOwn) {
        SetWrongMemberId(error, nOwn, request.m_Header.m_nGrpID);
        return 0;
    }
    // The higher version wins. Sent 7, own 5: the sent list is taken and 7 stored. Sent 5, own 7:
    // the own rows and 7 are answered. Equal versions change nothing and the answer's list stays
    // empty.
    const int64_t nOwnVersion = Settings().GetLong(configid::kServerGroupLoginId);
    if (request.m_Header.m_nGrpListVersion > nOwnVersion) {
        changes[configid::kServerGroupLoginId] = request.m_Header.m_nGrpListVersion;
        ReplaceAndConfigure(*pDatabase, std::vector<GrpRegisterList>(request.m_Items.begin(), request.m_Items.end()), changes, sPeer, error);
    } else if (request.m_Header.m_nGrpListVersion < nOwnVersion) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT grp_id, ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return 0;
        }
        while (rows->Next() == 0) {
            GrpRegisterList item;
            item.m_nGrpID = sysdb::ColumnLong(*rows, 0);
            item.m_sIPAddr = sysdb::ColumnText(*rows, 1);
            response.m_Items.push_back(std::move(item));
        }
        response.m_Header.m_nGrpListVersion = nOwnVersion;
    }
    return 0;
}

// Compares the stored pairs of id and address with the wanted ones and writes only the difference.
// Stored (1,A), (2,B) and wanted (1,A), (2,C): (2,B) is deleted, (2,C) inserted, (1,A) left alone.
// An empty list deletes all rows. No transaction is opened here, so a caller that needs all or
// nothing opens one and passes its connection.
bool GrpReplaceMemberTable(const std::vector<GrpRegisterList>& list, const std::string& sUser, CApiError& error,
                           ApiDatabase* pGiven)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = pGiven != nullptr ? pGiven : sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::set<std::pair<int64_t, std::string>> current;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT grp_id, ip_addr FROM qvsys_group";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        while (rows->Next() == 0)
            current.emplace(sysdb::ColumnLong(*rows, 0), sysdb::ColumnText(*rows, 1));
    }
    // A set, so a pair sent twice is inserted once.
    std::set<std::pair<int64_t, std::string>> wanted;
    for (const GrpRegisterList& item : list)
        wanted.emplace(item.m_nGrpID, item.m_sIPAddr);

    IGroupServices& services = GroupServices();
    // Deletes go before inserts, so an address that moves from member 2 to member 3 is not listed
    // under both in between.
    for (const auto& [nGrpId, sAddress] : current) {
        if (wanted.count({nGrpId, sAddress}) != 0)
            continue;
        ApiPreparedStatement condition;
        condition.m_sSQL = "grp_id = :GrpID AND ip_addr = :IPAddr";
        condition.SetLong(":GrpID", nGrpId);
        condition.SetString(":IPAddr", sAddress);
        if (!services.AuditedDelete(error, sUser, condition, groupaudit::kQvsysGroup, {"grp_id", "ip_addr"},
                                    pDatabase))
            return false;
    }
    for (const auto& [nGrpId, sAddress] : wanted) {
        if (current.count({nGrpId, sAddress}) != 0)
            continue;
        ApiPreparedStatement values;
        values.SetLong(":GrpID", nGrpId);
        values.SetString(":IPAddr", sAddress);
        if (!services.AuditedInsert(error, sUser, values, groupaudit::kQvsysGroup,
                                    {{"grp_id", ":GrpID"}, {"ip_addr", ":IPAddr"}}, {"grp_id", "ip_addr"},
                                    pDatabase))
            return false;
    }
    // Runs after the inserts, so a member whose only address changed still has a row and keeps its
    // bandwidth settings; only ids with no address left lose theirs.
    ApiPreparedStatement cleanup;
    cleanup.m_sSQL = "DELETE FROM qvsys_group_bandwidth WHERE grp_id NOT IN (SELECT grp_id FROM  qvsys_group)";
    if (!sysdb::Execute(*pDatabase, cleanup, error))
        return false;
    // With a given connection the changes may not be committed yet, so clearing is left to the
    // caller; ReplaceAndConfigure does it after its commit.
    if (pGiven == nullptr)
        GroupConnectionPool().Clear();
    return true;
}

// Stores the number as decimal text, updating the row for the id or inserting it when there is
// none. Only the table changes here; ReplaceAndConfigure reloads the configuration afterwards.
bool GrpSetConfigValue(ApiDatabase& database, int nCfgId, int64_t nValue, const std::string& sUser, CApiError& error,
                       bool bNamed)
{
    ApiPreparedStatement existing;
    existing.m_sSQL = "SELECT cfg_id FROM qv_config WHERE cfg_id = :CfgID";
    existing.SetLong(":CfgID", nCfgId);
    bool bExists = false;
    {
        // The block frees the result set before the write uses the same connection.
        std::unique_ptr<ApiResultSet> rows(existing.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        bExists = rows->Next() == 0;
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = "cfg_id = :CfgID";
    statement.SetLong(":CfgID", nCfgId);
    statement.SetString(":CfgValue", std::to_string(nValue));
    // bNamed changes only the column list given to the update: three names or an empty list. The
    // insert ignores it.
    if (bExists)
        return GroupServices().AuditedUpdate(error, sUser, statement, groupaudit::kQvConfig,
                                             {{"cfg_value", ":CfgValue"}},
                                             bNamed ? std::vector<std::string>{"cfg_id", "cfg_name", "cfg_value"}
                                                    : std::vector<std::string>{},
                                             &database);
    // A fresh installation has no row for the group settings yet.
    return GroupServices().AuditedInsert(error, sUser, statement, groupaudit::kQvConfig,
                                         {{"cfg_id", ":CfgID"}, {"cfg_value", ":CfgValue"}},
                                         {"cfg_id", "cfg_value"}, &database);
}
