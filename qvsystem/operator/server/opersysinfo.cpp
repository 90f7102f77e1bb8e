// The operator's Version, AboutInfo and AdvConfig requests.
#include "qvsystem/operator/server/opersysinfo.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/aboutinforecords.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/records/versionrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/sysprobe.h"
#include "process/apiservermanager.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "cluster/clustermanager.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/shared/textformat.h"
#include "qvsystem/versiontexts.h"
#include "util/configids.h"

namespace {

// The products of the version list and of the about list's end, in order.
constexpr int32_t kVersionListProducts[] = {2, 3, 4, 13, 14, 5, 19, 10, 8, 11, 17};
// Adds products 9, 16 and 12 to the ids of the version list. OperOnAboutInfo asks HasProduct
// before it lists one of these, while OperOnVersion sends its own ids unfiltered.
constexpr int32_t kAboutProducts[] = {2, 3, 4, 13, 14, 5, 19, 10, 8, 9, 11, 17, 16, 12};

constexpr int kAdvConfigWrite = 0;
constexpr int kAdvConfigList = 1;

// ListConfig reads these columns by index, 0 to 4, so a change to the select list must be matched
// there.
const char kListConfigSQL[] =
    "SELECT cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text FROM qv_config WHERE cfg_id > 0 ORDER BY cfg_id";
// Has the same id filter as the listing. A row with an id of 0 or below is therefore missing from
// WriteConfig's map and is treated there as an id without a row.
const char kStoredValuesSQL[] = "SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id > 0";
const char kDatabaseBuildSQL[] = "SELECT db_number FROM qv_data";

std::string Label(const char* pszKey)
{
    // The text is copied into the return value before the temporary string object is destroyed.
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// The text of one of the localisation library's own messages.
std::string BuiltInText(const CEncodedMessage& message)
{
    // Two hex digits make one byte, so 10 digits decode to 5 bytes in a buffer of 7. The buffer
    // starts zeroed and has two bytes to spare, so the text returned below ends at a zero even if
    // the decoder writes none.
    const char* pszHex = message.c_str();
    std::vector<char> text(std::strlen(pszHex) / 2 + 2, '\0');
    EncHexString2Binary(pszHex, text.data());
    return text.data();
}

std::string DateText(long long nSeconds)
{
    std::string sText;
    FormatLocalizedDate(sText, static_cast<time_t>(nSeconds), DATE_STYLE_DATETIME);
    return sText;
}

// A count in the current locale's digits with grouping.  Counts beyond 32
// bits (a host's memory in KB, a limit in bytes) keep their value;
// RLIM_INFINITY reads as the catalogue's "unlimited".
std::string CountText(uint64_t nValue)
{
    // The 32-bit formatter takes values up to 2147483647; from 2147483648 on the cast would not
    // keep the value, so the number goes through a double. A double holds whole numbers exactly up
    // to 2^53, and larger limits are rounded.
    std::string sText;
    if (nValue <= static_cast<uint64_t>(INT32_MAX))
        FormatLocalizedInteger(sText, static_cast<int32_t>(nValue), true);
    else
        FormatLocalizedNumber(sText, true, 0, 0, static_cast<double>(nValue));
    return sText;
}

std::string LimitText(rlim_t nLimit)
{
    // RLIM_INFINITY is an ordinary rlim_t value, so it must be caught before CountText, which
    // would print it as a huge number.
    return nLimit == RLIM_INFINITY ? Label("HELPMSG_ABOUT_UNLIMITED") : CountText(nLimit);
}

void AddLimit(ApiItems<AboutInfoList>& items, const char* pszKey, int nResource)
{
    // The soft limit is shown as "Cur" and the hard limit as "Max". A resource that getrlimit
    // cannot report adds no item, so the list has no line with made-up zeros.
    struct rlimit limit {};
    if (getrlimit(nResource, &limit) != 0)
        return;
    items.push_back(
        AboutInfoList{Label(pszKey), "Cur: " + LimitText(limit.rlim_cur) + " Max: " + LimitText(limit.rlim_max)});
}

// The database items: its build number, its server's version, the manager's
// connection details.  A failure leaves its item out.
void AddDatabaseItems(ApiItems<AboutInfoList>& items)
{
    DBManager::ProcessManagerUser user;
    // Takes the error that sysdb::Connection wants to report and is then dropped. The response's
    // own error stays untouched, so the about list is still answered when the database is down.
    CApiError ignored;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), ignored);
    if (pDatabase != nullptr) {
        std::unique_ptr<ApiResultSet> result(pDatabase->ExecuteQuery(kDatabaseBuildSQL));
        // Next returns 0 when it has moved to a row. A failed query and an empty qv_data both end
        // here without a build item.
        if (result && result->Next() == 0) {
            int nBuild = 0;
            result->getInt(0, nBuild);
            char szBuild[32];
            // Printed without the digit grouping that CountText applies: build 12345 reads "12345"
            // in every locale.
            std::snprintf(szBuild, sizeof(szBuild), "%-d", nBuild);
            items.push_back(AboutInfoList{Label("HELPMSG_ABOUT_DB_BUILD"), szBuild});
        }
        char szVersion[1024] = {};
        if (pDatabase->GetVersion(szVersion, sizeof(szVersion)))
            items.push_back(AboutInfoList{"DBMS", szVersion});
    }
    // Tested apart from pDatabase: the manager can exist although no connection was to be had, and
    // its connection details are still listed then.
    if (user.Get() != nullptr) {
        std::vector<std::pair<std::string, std::string>> info;
        user.Get()->GetConnectionInfo(0, info);
        // The strings are moved out of info, which is not read again after the loop.
        for (auto& [sLabel, sValue] : info)
            items.push_back(AboutInfoList{std::move(sLabel), std::move(sValue)});
    }
}

void AddHostItems(ApiItems<AboutInfoList>& items)
{
    // Both the system name and the host name are optional: a call that fails leaves its line out
    // and the rest of the list goes on.
    struct utsname name {};
    if (uname(&name) == 0)
        items.push_back(AboutInfoList{Label("HELPMSG_ABOUT_OPERATING_SYSTEM"),
                                      std::string(name.sysname) + " " + name.release + " " + name.version});
    std::string sHost;
    if (GetHostName(sHost))
        items.push_back(AboutInfoList{Label("HELPMSG_ABOUT_MACHINE_NAME"), sHost});
    AddLimit(items, "HELPMSG_ABOUT_RES_LIM_MAX_FILES", RLIMIT_NOFILE);
    AddLimit(items, "HELPMSG_ABOUT_RES_LIM_STACK_SIZE", RLIMIT_STACK);
    const CMemoryStatus memory;
    if (memory.valid) {
        // The division turns bytes into whole KB and drops the remainder. A host with 17179869184
        // bytes shows 16777216 KB, which still fits CountText's 32-bit path.
        items.push_back(AboutInfoList{Label("HELPMSG_ABOUT_TOTAL_MEMORY"),
                                      CountText(static_cast<uint64_t>(memory.total) / 1024) + " KB"});
        items.push_back(AboutInfoList{Label("HELPMSG_ABOUT_FREE_MEMORY"),
                                      CountText(static_cast<uint64_t>(memory.free) / 1024) + " KB"});
    }
}

// Setting 71 is a directory: shown and stored with a trailing "/".  An empty
// value stays empty (it means "not set", not the root directory).
std::string ConfigValueAsStored(int64_t nId, std::string sValue)
{
    // ListConfig and WriteConfig both pass values through here, so a directory is displayed in the
    // same form in which it is saved: "/var/dump" becomes "/var/dump/". Without the test for
    // empty, an unset path would turn into "/".
    if (nId == configid::kDbDumpPath && !sValue.empty())
        platformfs::AddLastSlash(sValue);
    return sValue;
}

// Setting 9 (whether the director also serves clients) means something only
// in a cluster of two or more nodes; a negative value is a rule over the
// node count, shown as the value it gives: "1" up to 10 nodes, else "0".
constexpr size_t kClientListenerRuleNodes = 10;

// The settings that the server takes into use only when it starts: equal to
// the value in use, they are listed with state 2, not 0.
bool TakesEffectAtStart(int64_t nId)
{
    // Built once, on the first call; C++ makes that initialisation thread-safe, and the set is not
    // changed afterwards.
    static const std::set<int64_t> kAtStart = {4, 9, 10, 13, 18, 40, 55, 56, 65, 92, 93};
    return kAtStart.count(nId) != 0;
}

void ListConfig(ApiDatabase& database, ApiItems<AdvConfigList>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> result(database.ExecuteQuery(kListConfigSQL));
    if (!result) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // A server outside a cluster counts as one node, which is what hides setting 9 in the loop
    // below.
    const size_t nNodes = g_ClusterManager.IsClustered() ? g_ClusterManager.GetNodeCount() : 1;
    while (result->Next() == 0) {
        AdvConfigList item;
        long nId = 0;
        std::string sValue;
        result->getLong(0, nId);
        result->getString(1, item.m_sName);
        result->getString(2, sValue);
        result->getString(3, item.m_sConstraint);
        result->getString(4, item.m_sDescription);
        item.m_nConfigId = nId;
        // The value must have its final form before the next line, because CompareValue is given
        // m_sValue and not the raw column.
        item.m_sValue = ConfigValueAsStored(nId, std::move(sValue));
        item.m_nStatus = g_Configure.CompareValue(static_cast<int>(nId), item.m_sValue);
        // State 0 alone is turned into 2. Any other result of CompareValue is passed on as it is,
        // for these settings too.
        if (item.m_nStatus == 0 && TakesEffectAtStart(nId))
            item.m_nStatus = 2;
        // Comes after the state was worked out, so the state describes the stored rule and not the
        // "1" or "0" shown in its place. A stored -1 is shown as "1" with 4 nodes and as "0" with
        // 12.
        if (nId == configid::kDirectorClientListener) {
            // The item has not been added yet, so continue drops it from the listing.
            if (nNodes < 2)
                continue;
            // strtol gives 0 for text that is not a number, so such a value is not taken for a
            // rule and is shown unchanged.
            if (std::strtol(item.m_sValue.c_str(), nullptr, 10) < 0)
                item.m_sValue = nNodes <= kClientListenerRuleNodes ? "1" : "0";
        }
        items.push_back(std::move(item));
    }
}

void WriteConfig(ApiDatabase& database, const std::string& sUser, const ApiItems<AdvConfigList>& items,
                 CApiError& error)
{
    // The stored values are read in one query before the first update, so unchanged items cost no
    // statement and no audit entry. The inner block closes the result set before the updates
    // begin.
    std::map<int64_t, std::string> stored;
    {
        std::unique_ptr<ApiResultSet> result(database.ExecuteQuery(kStoredValuesSQL));
        if (!result) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        while (result->Next() == 0) {
            long nId = 0;
            std::string sValue;
            result->getLong(0, nId);
            result->getString(1, sValue);
            stored[nId] = std::move(sValue);
        }
    }
    bool bWritten = false;
    for (const AdvConfigList& item : items) {
        const auto it = stored.find(item.m_nConfigId);
        if (it != stored.end() && it->second == item.m_sValue)
            continue;
        // An id without a row counts as empty, so sending an empty value for it is no change.
        if (it == stored.end() && item.m_sValue.empty())
            continue;
        // One statement object carries both the WHERE text with its :CfgID and the new value. The
        // audit manager takes :CfgValue from it for the column list passed below; the last list
        // names the columns for the audit remark.
        ApiPreparedStatement condition;
        condition.m_sSQL = "cfg_id = :CfgID";
        condition.SetLong(":CfgID", item.m_nConfigId);
        condition.SetString(":CfgValue", ConfigValueAsStored(item.m_nConfigId, item.m_sValue));
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kQvConfig,
                                           {{"cfg_value", ":CfgValue"}}, {"cfg_id", "cfg_name", "cfg_value"}))
            return;
        bWritten = true;
    }
    // One reload serves the whole request, however many rows were written. A request whose items
    // all match the stored values does not disturb the director.
    if (bWritten)
        GetQvDirector().reloadQvConfig(sUser, error);
}

}  // namespace

int OperOnVersion(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* /*pRequest*/,
                  Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    // The items pointer is null when the response is not a message of this type, and that is
    // answered as an invalid operation. The response itself must not be null, since its error is
    // written without a check.
    auto* pItems = MessageItems<VersionList>(pResponse);
    if (pItems == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    pItems->push_back(VersionList{"Platform", "LINUX"});
    for (const int32_t nProduct : kVersionListProducts)
        pItems->push_back(VersionList{g_Version.GetProductName(nProduct), g_Version.GetMinVersion(nProduct)});
    return 0;
}

int OperOnAboutInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                    Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    auto* pItems = MessageItems<AboutInfoList>(pResponse);
    if (pItems == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    std::string sVersion = g_Version.GetMinVersion(1);
    // The suffixes are added in a fixed order: version X on a read-only server reads "X, Read-only
    // (64-bit)".
    if (g_Configure.GetBool(configid::kReadOnlyServer))
        sVersion += ", Read-only";
    sVersion += " (64-bit)";
    pItems->push_back(AboutInfoList{Label("HELPMSG_ABOUT_SYSTEM_VERSION"), sVersion});
    pItems->push_back(AboutInfoList{Label("HELPMSG_ABOUT_SYSTEM_LANGUAGE"), getCurrentLanguage()});
    // These three labels come from the localisation library's built-in messages and not from the
    // catalogue keys that Label looks up. The dates are constants of the build.
    pItems->push_back(AboutInfoList{BuiltInText(ENC_MSG_RELEASE_DATE), DateText(verRELEASE_BUILD_DATE)});
    pItems->push_back(AboutInfoList{BuiltInText(ENC_MSG_SP_RELEASE_DATE), DateText(verSP_RELEASE_DATE)});
    pItems->push_back(AboutInfoList{BuiltInText(ENC_MSG_SOFT_BUILD), DateText(verSOFTWARE_BUILD_DATE)});
    // The helpers append to the same list, so the order of these calls is the order the operator
    // sees.
    AddDatabaseItems(*pItems);
    AddHostItems(*pItems);
    for (const int32_t nProduct : kAboutProducts)
        if (g_Version.HasProduct(nProduct))
            pItems->push_back(
                AboutInfoList{g_Version.GetProductDescription(nProduct), g_Version.GetMinVersion(nProduct)});
    return 0;
}

int OperOnAdvConfig(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pRequestItems = MessageItems<AdvConfigList>(pRequest);
    auto* pResponseItems = MessageItems<AdvConfigList>(pResponse);
    // Both lists are demanded for either operation, although a listing does not read the request's
    // items.
    if ((nOperation != kAdvConfigWrite && nOperation != kAdvConfigList) || pRequestItems == nullptr ||
        pResponseItems == nullptr) {
        SetKeyError(error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Leaves before a connection is taken, so an empty write succeeds even when the database
    // cannot be reached.
    if (nOperation == kAdvConfigWrite && pRequestItems->empty())
        return 0;
    // Must stay in scope as long as pDatabase is used, because the connection is obtained through
    // it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // Without a dispatcher the changes are audited under an empty user name.
    if (nOperation == kAdvConfigList)
        ListConfig(*pDatabase, *pResponseItems, error);
    else
        WriteConfig(*pDatabase, pDispatcher != nullptr ? pDispatcher->GetUserName() : std::string(), *pRequestItems,
                    error);
    return 0;
}
