/*
 * Answers a size breakdown by building one SELECT, running it and folding its rows into groups in
 * a single pass. Statement writes the select list and joins for the requested dimensions and
 * records in CColumns where each optional column landed. DimensionValue and the loop in Breakdown
 * read the rows by those positions and by the fixed ones at the front, so select list and reads
 * have to change together. The header's account or client narrows the rows in the statement, while
 * CRowFilter drops rows as they are read. OperOnBreakdownSize checks the message types and the
 * operation before any of this runs.
 */
#include "qvsystem/operator/reports/opersizebreakdown.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace sizebreakdown {
namespace {

constexpr int kStoredSizes = 0;
constexpr int kRestores = 1;
constexpr int64_t kMediaRestoreType = 1001;
constexpr int64_t kAttrCountry = 14;
constexpr int64_t kAttrCompanySize = 15;
constexpr int64_t kAttrIndustry = 16;

// The any-of filter of the request's items; empty accepts every row.
struct CRowFilter {
    std::set<std::string> accounts;
    std::set<std::string> clients;
    std::set<int64_t> sets;

    // Each item adds only its narrowest key: the set id when it is 1 or more, else the client
    // number, else the account number. An item with set 7 and a client number therefore adds just
    // set 7, not the whole client. An item with none of them adds nothing, and a request of only
    // such items filters nothing. In the request m_lSetCount carries a set id; in the answer it is
    // a count.
    explicit CRowFilter(const BreakdownSize_Request_Msg& request)
    {
        for (const BreakdownSizeList& item : request.m_Items) {
            const std::string sClient = RecordFieldText(item.m_szQvBoxNumber);
            const std::string sAccount = RecordFieldText(item.m_szAccountNum);
            if (item.m_lSetCount >= 1)
                sets.insert(item.m_lSetCount);
            else if (!sClient.empty())
                clients.insert(sClient);
            else if (!sAccount.empty())
                accounts.insert(sAccount);
        }
    }
    bool Empty() const { return accounts.empty() && clients.empty() && sets.empty(); }
    bool Accepts(const std::string& sAccount, const std::string& sClient, int64_t nSetId) const
    {
        return Empty() || accounts.count(sAccount) != 0 || clients.count(sClient) != 0 || sets.count(nSetId) != 0;
    }
};

// Where each column of the statement is: -1 when the statement has none.
struct CColumns {
    int nRstType = -1;
    int nAccountId = -1;
    int nCompanyName = -1;
    int nBoxId = -1;
    int nDescription = -1;
    int nClientType = -1;
    int nSetType = -1;
    int nCountry = -1;
    int nIndustry = -1;
    int nCompanySize = -1;
};

bool Uses(int64_t nDim1, int64_t nDim2, std::initializer_list<int64_t> codes)
{
    for (int64_t nCode : codes)
        if (nDim1 == nCode || nDim2 == nCode)
            return true;
    return false;
}

// The statement of the operation for the header, its column positions in
// columns.
std::string Statement(int nOperation, const BreakdownSizeReq& header, CColumns& columns)
{
    const int64_t d1 = header.m_lGroupBy1;
    const int64_t d2 = header.m_lGroupBy2;
    std::string sSql;
    int nNext = 0;
    if (nOperation == kStoredSizes) {
        // Breakdown reads positions 3 to 7 of this list by number: prot_size, the stored sum,
        // native_size and the two zek columns. A column put in between would shift the sums; one
        // added at the end has to raise nNext.
        sSql = "SELECT cust.account_num, box.qvbox_snum, bset.set_id,size.prot_size,size.qv_size + size.lib_size "
               "as stored_size,size.native_size,size.zek_prot_size,size.zek_qv_size";
        nNext = 8;
    } else {
        sSql = "SELECT cust.account_num, box.qvbox_snum, bset.set_id,log.rst_size, log.flags, log.reason";
        nNext = 6;
        // Only restores have a type: for stored sizes nRstType stays -1 and this dimension is 0 on
        // every row.
        if (Uses(d1, d2, {kBreakdownByRestoreType})) {
            sSql += ",log.rst_type";
            columns.nRstType = nNext++;
        }
    }
    // Appends a column and notes its position in one step, which keeps text and positions in line.
    // Operation 0 grouped by client alone gives company_name 8, box_id 9 and description 10.
    const auto add = [&](const char* pszColumn, int& nColumn) {
        sSql += pszColumn;
        nColumn = nNext++;
    };
    // Grouping by customer name still groups by account_id, so two customers with the same name
    // stay apart; the name is only a text of the group.
    if (Uses(d1, d2, {kBreakdownByCustomer, kBreakdownByCustomerName}))
        add(",cust.account_id", columns.nAccountId);
    if (Uses(d1, d2, {kBreakdownByCustomerName, kBreakdownByClient}))
        add(",cust.company_name", columns.nCompanyName);
    if (Uses(d1, d2, {kBreakdownByClient})) {
        add(",box.box_id", columns.nBoxId);
        add(",box.description", columns.nDescription);
    }
    if (Uses(d1, d2, {kBreakdownByClientType}))
        add(",box.type", columns.nClientType);
    if (Uses(d1, d2, {kBreakdownBySetType}))
        add(",bset.set_type", columns.nSetType);
    if (Uses(d1, d2, {kBreakdownByCountry}))
        add(",country.attrvalue", columns.nCountry);
    if (Uses(d1, d2, {kBreakdownByIndustry}))
        add(",industry.attrvalue", columns.nIndustry);
    if (Uses(d1, d2, {kBreakdownByCompanySize}))
        add(",company.attrvalue", columns.nCompanySize);

    if (nOperation == kStoredSizes)
        sSql += " FROM  qvset_size size JOIN qvbox box ON size.box_id=box.box_id JOIN customer cust ON "
                "box.account_num = cust.account_num JOIN backup_sets bset ON size.box_id=bset.box_id AND "
                "size.req_id = bset.req_id";
    else
        sSql += " FROM  restore_log log JOIN qvbox box ON log.box_id=box.box_id JOIN customer cust ON "
                "box.account_num = cust.account_num JOIN backup_sets bset ON log.box_id=bset.box_id AND "
                "log.req_id = bset.req_id";
    // max with GROUP BY leaves at most one row per client, so the join cannot multiply rows and
    // inflate the sums. LEFT JOIN keeps clients without the attribute in the totals. The alias has
    // to be the one the select list uses for the column.
    const auto attributeJoin = [&](const char* pszParameter, const char* pszAlias) {
        sSql += std::string(" LEFT JOIN (SELECT box_id, max(attrvalue) as attrvalue FROM   qvclientinfo WHERE  "
                            "attr_id=") +
                pszParameter + " GROUP BY box_id ) " + pszAlias + " ON " + pszAlias + ".box_id = box.box_id";
    };
    if (columns.nCountry >= 0)
        attributeJoin(":AttrIDCountry", "country");
    if (columns.nIndustry >= 0)
        attributeJoin(":AttrIDIndustry", "industry");
    if (columns.nCompanySize >= 0)
        attributeJoin(":AttrIDCompanySize", "company");

    // The client number wins over the account number when the header has both.
    const bool bClient = header.m_szQvBoxNumber[0] != '\0';
    const bool bAccount = !bClient && header.m_szAccountNum[0] != '\0';
    if (nOperation == kStoredSizes) {
        if (bClient)
            sSql += std::string(" WHERE ") + " box.qvbox_snum=:QvBoxNum";
        else if (bAccount)
            sSql += std::string(" WHERE ") + " cust.account_num=:AccountNum";
    } else {
        // This condition is always present, so each later one can start with AND.
        sSql += " WHERE log.rst_time>=:TermStart";
        if (header.m_lTermEnd != 0)
            sSql += " AND log.rst_time<=:TermEnd";
        if (bClient)
            sSql += " AND box.qvbox_snum=:QvBoxNum";
        else if (bAccount)
            sSql += " AND cust.account_num=:AccountNum";
        if ((header.m_lFlags & kBreakdownWithMediaRestores) == 0)
            sSql += " AND log.rst_type != :DiscTapeType";
    }
    return sSql;
}

// The row's value on one dimension.
int64_t DimensionValue(int64_t nDimension, int nOperation, ApiResultSet& row, const CColumns& columns)
{
    // A column the statement does not have counts as 0, which gives every row the same value on
    // that dimension.
    const auto column = [&](int nColumn) { return nColumn >= 0 ? sysdb::ColumnLong(row, nColumn) : 0; };
    switch (nDimension) {
    case kBreakdownByCountry: return column(columns.nCountry);
    case kBreakdownByIndustry: return column(columns.nIndustry);
    case kBreakdownByCompanySize: return column(columns.nCompanySize);
    case kBreakdownByClientType: return column(columns.nClientType);
    case kBreakdownBySetType: return column(columns.nSetType);
    // Position 5 is log.reason only for restores; for stored sizes the same position holds
    // native_size, so the operation has to be checked.
    case kBreakdownByRestoreReason: return nOperation == kRestores ? sysdb::ColumnLong(row, 5) : 0;
    case kBreakdownByRestoreType: return column(columns.nRstType);
    case kBreakdownByCustomer:
    case kBreakdownByCustomerName: return column(columns.nAccountId);
    case kBreakdownByClient: return column(columns.nBoxId);
    // A code without a case gives 0, so grouping by a single dimension yields pairs such as (12,
    // 0).
    default: return 0;
    }
}

void Breakdown(int nOperation, const BreakdownSize_Request_Msg& request, BreakdownSize_Response_Msg& response)
{
    const BreakdownSizeReq& header = request.m_Header;
    const CRowFilter filter(request);
    CColumns columns;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = Statement(nOperation, header, columns);
    query.SetLong(":AttrIDCountry", kAttrCountry);
    query.SetLong(":AttrIDIndustry", kAttrIndustry);
    query.SetLong(":AttrIDCompanySize", kAttrCompanySize);
    query.SetString(":QvBoxNum", RecordFieldText(header.m_szQvBoxNumber));
    query.SetString(":AccountNum", RecordFieldText(header.m_szAccountNum));
    if (nOperation == kRestores) {
        query.SetLong(":TermStart", header.m_lTermStart);
        query.SetLong(":TermEnd", header.m_lTermEnd);
        query.SetLong(":DiscTapeType", kMediaRestoreType);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, *pDatabase);
        response.m_Error.m_sText += " (" + query.m_sSQL + ")";
        return;
    }
    const bool bCustomerTexts = Uses(header.m_lGroupBy1, header.m_lGroupBy2,
                                     {kBreakdownByCustomerName, kBreakdownByClient});
    const bool bClientTexts = Uses(header.m_lGroupBy1, header.m_lGroupBy2, {kBreakdownByClient});
    std::map<std::pair<int64_t, int64_t>, size_t> groups;
    while (rows->Next() == 0) {
        const std::string sAccount = sysdb::ColumnText(*rows, 0);
        const std::string sClient = sysdb::ColumnText(*rows, 1);
        if (!filter.Accepts(sAccount, sClient, sysdb::ColumnLong(*rows, 2)))
            continue;
        const int64_t p = DimensionValue(header.m_lGroupBy1, nOperation, *rows, columns);
        const int64_t s = DimensionValue(header.m_lGroupBy2, nOperation, *rows, columns);
        // The map holds the index of the group's item, not a reference, because m_Items grows. For
        // a new pair the stored size is exactly the index the emplace_back below fills, so nothing
        // may be added in between.
        const auto [it, bNew] = groups.emplace(std::make_pair(p, s), response.m_Items.size());
        if (bNew) {
            BreakdownSizeList& item = response.m_Items.emplace_back();
            item.m_lGroupKey1 = p;
            item.m_lGroupKey2 = s;
            // The texts are taken from the group's first row. That suffices because they are
            // filled only when the account or client id is part of the pair and so the same for
            // every row of the group.
            if (bCustomerTexts) {
                CopyRecordText(item.m_szAccountNum, sAccount);
                item.m_sCompanyName = sysdb::ColumnText(*rows, columns.nCompanyName);
            }
            if (bClientTexts) {
                CopyRecordText(item.m_szQvBoxNumber, sClient);
                item.m_sDescription = sysdb::ColumnText(*rows, columns.nDescription);
            }
        }
        BreakdownSizeList& item = response.m_Items[it->second];
        if (nOperation == kStoredSizes) {
            item.m_lSetCount += 1;
            item.m_dProtSize += sysdb::ColumnDouble(*rows, 3);
            item.m_dStoredSize += sysdb::ColumnDouble(*rows, 4);
            item.m_dNativeSize += sysdb::ColumnDouble(*rows, 5);
            item.m_dZekProtSize += sysdb::ColumnDouble(*rows, 6);
            item.m_dZekQvSize += sysdb::ColumnDouble(*rows, 7);
        } else {
            const double dSize = sysdb::ColumnDouble(*rows, 3);
            // Restores are counted in m_lRstCount; the set count is a constant 1 here.
            item.m_lSetCount = 1;
            item.m_lRstCount += 1;
            item.m_dRstSize += dSize;
            // The first row sets the maximum whatever its value. Restores of 5, 9 and 7 end with
            // count 3, sum 21 and maximum 9.
            if (bNew || dSize > item.m_dRstSizeMax)
                item.m_dRstSizeMax = dSize;
        }
    }
}

}  // namespace
}  // namespace sizebreakdown

int OperOnBreakdownSize(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pBreakdown = dynamic_cast<BreakdownSize_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<BreakdownSize_Response_Msg*>(pResponse);
    // A message of another type and an unknown operation get the same error. A null response makes
    // its cast null as well, and the body then returns without writing anything.
    if (pBreakdown == nullptr || pAnswer == nullptr ||
        (nOperation != sizebreakdown::kStoredSizes && nOperation != sizebreakdown::kRestores)) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    sizebreakdown::Breakdown(nOperation, *pBreakdown, *pAnswer);
    return 0;
}
