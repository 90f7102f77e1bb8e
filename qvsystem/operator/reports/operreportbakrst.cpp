/*
 * Fills the answer in two stages that share one error object: the company details go into the
 * header first, then GetBackupRestoreReportRows gathers the report rows, which are copied into the
 * items. A failed first stage ends the call, so rows never follow a details error. A negative
 * report kind stops after the details.
 */
#include "qvsystem/operator/reports/operreportbakrst.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "qvsystem/operator/clients/backuprestorereport.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace reportbakrst {
namespace {

constexpr int kReportOperation = 0;
// Each address line is kept to what a 93-byte field holds.
constexpr size_t kAddressLineBytes = 92;

// The company details into the header; false with the database error set
// when the statement fails.
bool LoadCompanyDetails(ReportBakRstResp& header, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement query;
    // The left join keeps the var_data row even when its country code has no match in countries.
    query.m_sSQL = "SELECT company_name, addr1, addr2, city, prov_state, postal_zip, country_name, phone, fax, "
                   "email_addr FROM var_data LEFT JOIN countries ON country = country_code";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // A missing row counts as success: the header fields keep what they held and the caller goes
    // on to the rows.
    if (rows->Next() != 0)
        return true;
    CopyRecordText(header.m_szCompanyName, sysdb::ColumnText(*rows, 0));
    // Each line is cut before joining, so the address is at most 92 + 1 + 92 = 185 bytes and a
    // long first line cannot push out the second.
    CopyRecordText(header.m_szAddress, sysdb::ColumnText(*rows, 1).substr(0, kAddressLineBytes) + " " +
                                           sysdb::ColumnText(*rows, 2).substr(0, kAddressLineBytes));
    CopyRecordText(header.m_szCity, sysdb::ColumnText(*rows, 3));
    CopyRecordText(header.m_szProvince, sysdb::ColumnText(*rows, 4));
    CopyRecordText(header.m_szPostalCode, sysdb::ColumnText(*rows, 5));
    CopyRecordText(header.m_szCountryName, sysdb::ColumnText(*rows, 6));
    CopyRecordText(header.m_szPhone, sysdb::ColumnText(*rows, 7));
    CopyRecordText(header.m_szFax, sysdb::ColumnText(*rows, 8));
    CopyRecordText(header.m_szEmail, sysdb::ColumnText(*rows, 9));
    return true;
}

}  // namespace
}  // namespace reportbakrst

int OperOnReportBakRst(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReport = dynamic_cast<ReportBakRst_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportBakRst_Response_Msg*>(pResponse);
    // A null or foreign message gets the same error as a wrong operation number; only a null
    // response leaves nowhere to report it.
    if (pReport == nullptr || pAnswer == nullptr || nOperation != reportbakrst::kReportOperation) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    if (!reportbakrst::LoadCompanyDetails(pAnswer->m_Header, pAnswer->m_Error))
        return 0;
    const ReportBakRstReq& header = pReport->m_Header;
    if (header.m_nReportKind < 0)
        return 0;
    std::vector<ReportBakRstList> rows;
    // Only the first character of m_szField2 is passed on, as the scope.
    GetBackupRestoreReportRows(header.m_nFromTime, header.m_nToTime, header.m_sClientOrAccount, header.m_szField2[0],
                               rows, pAnswer->m_Error);
    for (const ReportBakRstList& row : rows)
        pAnswer->m_Items.push_back(row);
    return 0;
}
