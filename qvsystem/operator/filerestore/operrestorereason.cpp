/*
 * Builds one SQL statement for either a list or a count of restore records, runs it, and copies
 * the result into the answer. BuildRestoreReasonQuery appends a condition for each filter that is
 * set and then binds the parameters the finished text names. OperOnRestoreReason picks the mode
 * from the operation, gets a database, runs the statement and either reads a single number or lets
 * ListRow fill one item per row. ListRow reads columns by position, so it and the SELECT list
 * kListHead must change together.
 */
#include "qvsystem/operator/filerestore/operrestorereason.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

namespace restorereasonop {
namespace {

constexpr int64_t kCountryAttribute = 14;
constexpr int64_t kEmployeeAttribute = 15;
constexpr int64_t kIndustryAttribute = 16;

// The column order is the contract with ListRow, which reads columns 0 to 28 by index. A new
// column belongs at the end, or the indexes after it must shift. The three subselects take max()
// so that a client with several values for an attribute still gives one row per restore, and a
// client with none gives NULL. The closing WHERE 1=1 lets every filter start with AND.
constexpr const char* kListHead =
    "SELECT c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum, r.req_id, r.act_id, r.type, "
    "r.req_name, r.share, r.restore_type, r.license_type, r.reason, r.pnum_tot, r.pnum_res, r.psize_tot, "
    "r.psize_res, r.ssize_res, r.nsize_tot, r.nsize_res, r.tstart, r.tfinish, r.status, r.errors, r.warnings, "
    "r.flags, (SELECT max(d.attrvalue) FROM qvclientinfo d WHERE d.box_id = b.box_id AND d.attr_id = "
    ":CountryConst), (SELECT max(d.attrvalue) FROM qvclientinfo d WHERE d.box_id = b.box_id AND d.attr_id = "
    ":EmployeeConst), (SELECT max(d.attrvalue) FROM qvclientinfo d WHERE d.box_id = b.box_id AND d.attr_id = "
    ":IndustryConst) FROM restore_reason r JOIN qvbox b ON r.box_id = b.box_id JOIN customer c ON b.account_num = "
    "c.account_num WHERE 1=1";
// Has the same joins as the list text, so that both operations see the same rows; a join changed
// in one must be changed in the other. It names no attribute constants, which therefore appear in
// a count only through a filter.
constexpr const char* kCountHead = "SELECT count(*) FROM restore_reason r JOIN qvbox b ON r.box_id = b.box_id JOIN "
                                   "customer c ON b.account_num = c.account_num WHERE 1=1";

// An attribute's text as a number: 0 when it is none.
int64_t AttributeNumber(const std::string& sText)
{
    if (sText.empty())
        return 0;
    // strtoll leaves pEnd at the first character it did not use, so the text counts only when that
    // is the terminator: "250" gives 250, while "250+" and "n/a" give 0.
    char* pEnd = nullptr;
    const long long n = std::strtoll(sText.c_str(), &pEnd, 10);
    return pEnd != nullptr && *pEnd == '\0' ? static_cast<int64_t>(n) : 0;
}

} // namespace
} // namespace restorereasonop

void BuildRestoreReasonQuery(const RestoreReasonReq& ask, bool bList, ApiPreparedStatement& query)
{
    using namespace restorereasonop;
    // The order of the appended conditions does not matter for binding, because parameters are set
    // by name further down and not by position.
    query.m_sSQL = bList ? kListHead : kCountHead;
    if (ask.m_nAccountID > 0)
        query.m_sSQL += " AND c.account_id = :AccountID ";
    if (!ask.m_sAccountNum.empty())
        query.m_sSQL += " AND c.account_num = :AccountNum ";
    if (ask.m_nClientID > 0)
        query.m_sSQL += " AND b.box_id = :BoxID ";
    if (!ask.m_sClientNum.empty())
        query.m_sSQL += " AND b.qvbox_snum = :QvBoxNumber ";
    // The attribute filters use IN subselects and not a join, so that a client with several
    // matching attribute rows does not repeat its restore rows or raise the count.
    if (ask.m_nCountry > 0)
        query.m_sSQL += " AND b.box_id IN (SELECT d.box_id FROM qvclientinfo d  WHERE d.attr_id = :CountryConst AND "
                        "d.attrvalue = :CountryID) ";
    if (ask.m_nEmployees > 0)
        query.m_sSQL += " AND b.box_id IN (SELECT d.box_id FROM qvclientinfo d  WHERE d.attr_id = :EmployeeConst AND "
                        "d.attrvalue = :EmployeeID) ";
    if (ask.m_nIndustry > 0)
        query.m_sSQL += " AND b.box_id IN (SELECT d.box_id FROM qvclientinfo d  WHERE d.attr_id = :IndustryConst AND "
                        "d.attrvalue = :IndustryID) ";
    if (ask.m_nFromTime != 0)
        query.m_sSQL += " AND r.tstart >= :FromTime ";
    if (ask.m_nToTime != 0)
        query.m_sSQL += " AND r.tstart <= :ToTime ";
    // Sorting applies to the list only, as a count returns one row. ORDER BY has to stay after the
    // last condition.
    if (bList && ask.m_nSortOrder == kRestoreReasonByCompany)
        query.m_sSQL += " ORDER BY c.company_name, b.qvbox_snum";
    else if (bList && ask.m_nSortOrder == kRestoreReasonByClient)
        query.m_sSQL += " ORDER BY b.qvbox_snum";
    // The statement binds only the parameters it names.
    const auto bind = [&query](const char* pszName, auto set) {
        // Searches the finished text for the name. A count with only country 5 set names
        // :CountryConst and :CountryID, so it binds 14 and "5" and nothing else; a list always
        // names the three constants. The search is by substring, so no parameter name may be the
        // beginning of another.
        if (query.m_sSQL.find(pszName) != std::string::npos)
            set(pszName);
    };
    bind(":CountryConst", [&](const char* p) { query.SetLong(p, kCountryAttribute); });
    bind(":EmployeeConst", [&](const char* p) { query.SetLong(p, kEmployeeAttribute); });
    bind(":IndustryConst", [&](const char* p) { query.SetLong(p, kIndustryAttribute); });
    bind(":AccountID", [&](const char* p) { query.SetLong(p, ask.m_nAccountID); });
    bind(":AccountNum", [&](const char* p) { query.SetString(p, ask.m_sAccountNum); });
    bind(":BoxID", [&](const char* p) { query.SetLong(p, ask.m_nClientID); });
    bind(":QvBoxNumber", [&](const char* p) { query.SetString(p, ask.m_sClientNum); });
    // attrvalue is compared as text, hence the ids are bound as decimal strings and not with
    // SetLong.
    bind(":CountryID", [&](const char* p) { query.SetString(p, std::to_string(ask.m_nCountry)); });
    bind(":EmployeeID", [&](const char* p) { query.SetString(p, std::to_string(ask.m_nEmployees)); });
    bind(":IndustryID", [&](const char* p) { query.SetString(p, std::to_string(ask.m_nIndustry)); });
    bind(":FromTime", [&](const char* p) { query.SetLong(p, ask.m_nFromTime); });
    bind(":ToTime", [&](const char* p) { query.SetLong(p, ask.m_nToTime); });
}

namespace restorereasonop {
namespace {

// Fills one item from the current row; the caller must already have moved to that row with Next.
void ListRow(ApiResultSet& rows, RestoreReasonList& item)
{
    item.m_nAccountID = sysdb::ColumnLong(rows, 0);
    item.m_sAccountNum = sysdb::ColumnText(rows, 1);
    item.m_sCompanyName = sysdb::ColumnText(rows, 2);
    item.m_nClientID = sysdb::ColumnLong(rows, 3);
    item.m_sClientNum = sysdb::ColumnText(rows, 4);
    item.m_nBackupSetId = sysdb::ColumnLong(rows, 5);
    item.m_nActivityId = sysdb::ColumnLong(rows, 6);
    item.m_nBackupSetType = sysdb::ColumnLong(rows, 7);
    item.m_sBackupSetName = sysdb::ColumnText(rows, 8);
    item.m_sShare = sysdb::ColumnText(rows, 9);
    item.m_nRestoreType = sysdb::ColumnLong(rows, 10);
    item.m_nLicenseType = sysdb::ColumnLong(rows, 11);
    item.m_nReason = sysdb::ColumnLong(rows, 12);
    item.m_dFilesTotal = sysdb::ColumnDouble(rows, 13);
    item.m_dFilesRestored = sysdb::ColumnDouble(rows, 14);
    item.m_dSizeTotal = sysdb::ColumnDouble(rows, 15);
    item.m_dSizeRestored = sysdb::ColumnDouble(rows, 16);
    item.m_dStreamRestored = sysdb::ColumnDouble(rows, 17);
    item.m_dNativeTotal = sysdb::ColumnDouble(rows, 18);
    item.m_dNativeRestored = sysdb::ColumnDouble(rows, 19);
    item.m_nStartTime = sysdb::ColumnLong(rows, 20);
    item.m_nFinishTime = sysdb::ColumnLong(rows, 21);
    item.m_nStatus = sysdb::ColumnLong(rows, 22);
    item.m_nErrors = sysdb::ColumnLong(rows, 23);
    item.m_nWarnings = sysdb::ColumnLong(rows, 24);
    item.m_nFlags = sysdb::ColumnLong(rows, 25);
    // The last three columns are attribute texts and go through AttributeNumber, which also turns
    // the empty text of an absent attribute into 0.
    item.m_nCountry = AttributeNumber(sysdb::ColumnText(rows, 26));
    item.m_nEmployees = AttributeNumber(sysdb::ColumnText(rows, 27));
    item.m_nIndustry = AttributeNumber(sysdb::ColumnText(rows, 28));
}

} // namespace
} // namespace restorereasonop

int OperOnRestoreReason(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace restorereasonop;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<RestoreReasonReq>(pRequest);
    auto* pAnswer = MessageHeader<RestoreReasonResp>(pResponse);
    ApiItems<RestoreReasonList>* pItems = MessageItems<RestoreReasonList>(pResponse);
    const bool bList = nOperation == kRestoreReasonOpList;
    // A list needs the item collection and a count needs the answer header, so each mode checks
    // just the part it will write to.
    if ((!bList && nOperation != kRestoreReasonOpCount) || pAsk == nullptr || (bList && pItems == nullptr) ||
        (!bList && pAnswer == nullptr)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    BuildRestoreReasonQuery(*pAsk, bList, query);
    // The result set is declared after the body and the statement, so it is destroyed before them.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    if (!bList) {
        // Next returns 0 when it has moved to a row, here and in the loop below.
        if (rows->Next() == 0)
            pAnswer->m_nCount = sysdb::ColumnLong(*rows, 0);
        return 0;
    }
    while (rows->Next() == 0)
        ListRow(*rows, pItems->emplace_back());
    return 0;
}
