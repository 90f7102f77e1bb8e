// The operator's SNMPConfig request.
#include "qvsystem/operator/notify/opersnmpconfig.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/encryptedvalue.h"
#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

namespace opersnmpconfig {

// Audit table numbers.
constexpr int kSnmpConfigTable = 32;
constexpr int kSnmpDestTable = 33;
// The monitor flag's bit that follows setting 40.
constexpr int64_t kStorageLockBit = 0x10000;
// Answer field 11.
constexpr int64_t kAnswerKind = 2;
// An array, not a pointer, because Decode takes the prefix length from sizeof.
constexpr char kStoredPrefix[] = "aes-256-cbc$";

// Overwrites a text that held a community and empties it.
void Wipe(std::string& sText)
{
    // Overwriting comes first because clear() only sets the length to 0 and leaves the characters
    // in the buffer.
    std::fill(sText.begin(), sText.end(), '\0');
    sText.clear();
}

bool EqualIgnoringCase(const std::string& sA, const std::string& sB)
{
    // The size test must come first: std::equal gets no end for sB and would read past a shorter
    // one.
    return sA.size() == sB.size() &&
           std::equal(sA.begin(), sA.end(), sB.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// One stored destination: the column texts and the community's plain
// text (bPlainKnown false when the column is not a decodable stored form).
struct SStoredDest {
    // Kept exactly as read, because StoreDestinations finds the row to delete by this text and not
    // by the plain community.
    std::string sCommunityColumn;
    std::string sDestination;
    std::string sCommunity;
    // Tells a community known to be empty from one that could not be decoded; sCommunity alone
    // cannot show the difference.
    bool bPlainKnown = false;
};

// One item to store: its plain community and destination.
struct SWantedDest {
    // Empty means that the request names no community, which Pairs treats as a match for any
    // stored one.
    std::string sCommunity;
    std::string sDestination;
};

// An empty column counts as a known, empty community. A column without the prefix stays unknown,
// and one with it becomes known only when both decoding steps succeed.
void Decode(SStoredDest& stored)
{
    const std::string& sColumn = stored.sCommunityColumn;
    if (sColumn.empty()) {
        stored.bPlainKnown = true;
        return;
    }
    // sizeof counts the terminating zero, so 13 - 1 = 12 characters are compared. A column shorter
    // than the prefix compares unequal and stays unknown.
    if (sColumn.compare(0, sizeof kStoredPrefix - 1, kStoredPrefix) != 0)
        return;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    // A decoding failure is dropped on purpose: the row merely stays unknown, and the operator's
    // store goes on.
    CApiError ignored;
    if (value.SetValue(sColumn.c_str(), true, ignored) && value.GetPlainValue(stored.sCommunity, false, ignored))
        stored.bPlainKnown = true;
}

// Stored "Public" at "NMS1" pairs with wanted "public" at "nms1". The empty community is tested
// before bPlainKnown, so an undecodable row can still be kept by an item that names only its
// destination.
bool Pairs(const SStoredDest& stored, const SWantedDest& wanted)
{
    if (!EqualIgnoringCase(stored.sDestination, wanted.sDestination))
        return false;
    if (wanted.sCommunity.empty())
        return true;
    return stored.bPlainKnown && EqualIgnoringCase(stored.sCommunity, wanted.sCommunity);
}

// Writes the five header values as one audited statement, after a count has decided between update
// and insert. The values are passed on as received, without a range check here.
bool StoreValues(const SNMPConfigReq& header, const std::string& sUser, CApiError& error)
{
    // The inner block ends the use of this database object before the audit manager is called;
    // only the flag is carried out of it.
    bool bHasRow = false;
    {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(error);
        if (pDatabase == nullptr)
            return false;
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT count(*) FROM snmp_config"));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        bHasRow = rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0;
    }
    ApiPreparedStatement condition;
    // The object serves two purposes: its text is the update's condition, matching whatever row
    // the table holds, and its bound parameters carry the new values.
    condition.m_sSQL = "1=1";
    condition.SetLong(":Flag", header.m_nMonitorFlag);
    condition.SetLong(":Time", header.m_nTimeInterval);
    condition.SetLong(":Interval", header.m_nHeartbeatInterval);
    condition.SetLong(":MemoryLoad", header.m_nMaxMemoryLoad);
    condition.SetLong(":DiskUsage", header.m_nMaxDiskLoad);
    // Maps each column to the parameter bound above. A new setting needs a binding, a pair here
    // and a name in entries.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"monitor_flag", ":Flag"},
                                                                    {"time_interval", ":Time"},
                                                                    {"heartbeat_interval", ":Interval"},
                                                                    {"maxmemoryload", ":MemoryLoad"},
                                                                    {"maxdiskload", ":DiskUsage"}};
    const std::vector<std::string> entries = {"monitor_flag", "time_interval", "heartbeat_interval", "maxmemoryload",
                                              "maxdiskload"};
    // A table without its row gets it, so that a store never answers
    // success with nothing stored.
    return bHasRow ? g_sAuditManager.AuditedUpdate(error, sUser, condition, kSnmpConfigTable, pairs, entries)
                   : g_sAuditManager.AuditedInsert(error, sUser, condition, kSnmpConfigTable, pairs, entries);
}

// Rows are added only after the query has succeeded, so a false return leaves the caller's empty
// list empty.
bool ReadStored(std::vector<SStoredDest>& stored, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT community,destination FROM snmp_dest"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    while (rows->Next() == 0) {
        SStoredDest& row = stored.emplace_back();
        row.sCommunityColumn = sysdb::ColumnText(*rows, 0);
        row.sDestination = sysdb::ColumnText(*rows, 1);
        Decode(row);
    }
    return true;
}

// Works out the difference between stored and wanted rows, then deletes, then inserts. Once bDone
// is false no further write is made, but the loops still run to their end because they also wipe
// the plain communities.
bool StoreDestinations(const SNMPConfig_Request_Msg& request, const std::string& sUser, CApiError& error)
{
    std::vector<SWantedDest> wanted;
    for (const SNMPConfigList& item : request.m_Items)
        wanted.push_back({RecordFieldText(item.m_szCommunity), RecordFieldText(item.m_szDestination)});
    std::vector<SStoredDest> stored;
    // After a failed read the stored list is empty, so nothing pairs and all items stay in wanted.
    // bDone is what keeps them from being inserted as new.
    bool bDone = ReadStored(stored, error);
    // Each stored row, in order, takes the first item left that it pairs
    // with; both leave the lists.
    std::vector<SStoredDest> gone;
    // An item is used up by the row it pairs with, so duplicates are counted: one stored row and
    // two equal items leave one item to insert.
    for (SStoredDest& row : stored) {
        const auto paired =
            std::find_if(wanted.begin(), wanted.end(), [&row](const SWantedDest& item) { return Pairs(row, item); });
        if (paired != wanted.end()) {
            // Wiped before erase, which would drop the text without overwriting it.
            Wipe(paired->sCommunity);
            wanted.erase(paired);
        } else {
            gone.push_back(std::move(row));
        }
        Wipe(row.sCommunity);
    }
    // Only the destination is listed, although the insert below also writes the community:
    // communities must stay out of the audit remarks.
    const std::vector<std::string> entries = {"destination"};
    for (SStoredDest& row : gone) {
        if (bDone) {
            ApiPreparedStatement condition;
            condition.m_sSQL = "community=:CommunityName and destination=:IPAddr";
            // The condition needs the column's stored text; the decoded community would not match
            // an encoded column.
            condition.SetString(":CommunityName", row.sCommunityColumn);
            condition.SetString(":IPAddr", row.sDestination);
            bDone = g_sAuditManager.AuditedDelete(error, sUser, condition, kSnmpDestTable, entries);
        }
        Wipe(row.sCommunity);
    }
    const std::vector<std::pair<std::string, std::string>> pairs = {{"community", ":CommunityName"},
                                                                    {"destination", ":IPAddr"}};
    for (SWantedDest& item : wanted) {
        if (bDone) {
            std::string sStored;
            // An empty community skips the encoding and is stored as an empty column, which Decode
            // reads back as known and empty.
            if (!item.sCommunity.empty()) {
                const CEncryptedValue value(CEncryptedValue::TYPE_AES256);
                // If encoding fails, bDone turns false and the insert is skipped, so the plain
                // text is not written in its place.
                bDone = value.Encode(reinterpret_cast<const unsigned char*>(item.sCommunity.data()),
                                     item.sCommunity.size(), sStored, error);
            }
            if (bDone) {
                ApiPreparedStatement values;
                values.SetString(":CommunityName", sStored);
                values.SetString(":IPAddr", item.sDestination);
                bDone = g_sAuditManager.AuditedInsert(error, sUser, values, kSnmpDestTable, pairs, entries);
            }
        }
        Wipe(item.sCommunity);
    }
    return bDone;
}

void Store(const SNMPConfig_Request_Msg& request, const std::string& sUser, CApiError& error)
{
    // The || stops at the first failure: when the values cannot be stored, the destinations are
    // not touched. When only the destinations fail, the new values remain but neither notice below
    // is sent.
    if (!StoreValues(request.m_Header, sUser, error) || !StoreDestinations(request, sUser, error))
        return;
    // Comes after both stores, so that settings read again from now on include the new rows.
    g_SnmpManager.Invalidate();
    // A cluster id of 0 or less is treated as a server on its own, with no nodes to tell.
    if (g_ClusterManager.GetClusterID() > 0)
        g_ClusterManager.BroadcastClusterEvent(clusterevent::kSnmpSettings, sUser);
}

// Fills the answer in two queries, values first. A failure in the second leaves the values already
// in the answer, next to the error.
void Read(SNMPConfigResp& answer, ApiItems<SNMPConfigList>& items, CApiError& error)
{
    // Set before the database is opened, so the field is present even when the read fails.
    answer.m_nField11 = kAnswerKind;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(
        "SELECT time_interval, monitor_flag, heartbeat_interval,maxmemoryload, maxdiskload FROM snmp_config"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    if (rows->Next() == 0) {
        answer.m_nTimeInterval = sysdb::ColumnLong(*rows, 0);
        answer.m_nMonitorFlag = sysdb::ColumnLong(*rows, 1);
        answer.m_nHeartbeatInterval = sysdb::ColumnLong(*rows, 2);
        answer.m_nMaxMemoryLoad = sysdb::ColumnLong(*rows, 3);
        answer.m_nMaxDiskLoad = sysdb::ColumnLong(*rows, 4);
    }
    // The setting overrides the stored bit both ways, since StoreValues writes the flag unmasked.
    // A stored 0x10005 is answered as 0x5 with the setting off, and a stored 0x5 as 0x10005 with
    // it on.
    if (g_Configure.GetBool(configid::kStorageLock))
        answer.m_nMonitorFlag |= kStorageLockBit;
    else
        answer.m_nMonitorFlag &= ~kStorageLockBit;
    rows.reset(pDatabase->ExecuteQuery("SELECT community,destination FROM snmp_dest"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    // The community is never answered.
    while (rows->Next() == 0)
        CopyRecordText(items.emplace_back().m_szDestination, sysdb::ColumnText(*rows, 1));
}

}  // namespace opersnmpconfig

int OperOnSNMPConfig(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // The whole message is needed, not just its header, because Store also walks the items. The
    // cast gives null for a request of another type.
    const auto* pAsk = dynamic_cast<SNMPConfig_Request_Msg*>(pRequest);
    auto* pAnswer = MessageHeader<SNMPConfigResp>(pResponse);
    auto* pItems = MessageItems<SNMPConfigList>(pResponse);
    // All parts are required for either operation, although Store fills no answer part and Read
    // uses nothing from the request.
    if ((nOperation != 0 && nOperation != 1) || pAsk == nullptr || pAnswer == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // The login name goes along because each audited write and the cluster event carry it.
    if (nOperation == 0)
        opersnmpconfig::Store(*pAsk, operframe::OperatorUser(pDispatcher), error);
    else
        opersnmpconfig::Read(*pAnswer, *pItems, error);
    return 0;
}
