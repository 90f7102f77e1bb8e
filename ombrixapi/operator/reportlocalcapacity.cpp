// The rows of the local-only capacity report, read by the request itself
// (ReportLocalCapacity_Request_Msg::LoadReport).
#include <cmath>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "ombrixapi/sysdbaccess.h"

namespace reportlocalcapacity {

// The order of each sort code; another code leaves the order to the
// database.
const char* OrderOf(int64_t nSortOrder)
{
    switch (nSortOrder) {
    case 0:
        return " ORDER BY b.qvbox_snum";
    case 1:
        return " ORDER BY c.company_name, b.qvbox_snum";
    case 12:
        return " ORDER BY COALESCE(t.local_renew, 0), b.qvbox_snum";
    case 13:
        return " ORDER BY COALESCE(t.local_capacity, 0) DESC, b.qvbox_snum";
    case 14:
        return " ORDER BY local_used DESC, b.qvbox_snum";
    default:
        return "";
    }
}

// The header's text up to its first NUL, at most the whole buffer.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    size_t nLength = 0;
    while (nLength < N && field[nLength] != '\0')
        ++nLength;
    return std::string(field, nLength);
}

}  // namespace reportlocalcapacity

bool ReportLocalCapacity_Request_Msg::LoadReport(ReportLocalCapacity_Response_Msg& response) const
{
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT b.qvbox_snum, c.account_num, c.company_name, COALESCE(t.local_renew, 0), "
        "COALESCE(t.local_type, 0), COALESCE(t.local_capacity, 0), (CASE local_type WHEN 1 THEN  "
        "COALESCE(s.local_stored_size,0) WHEN 2 THEN  COALESCE(s.local_native_size,0) ELSE  "
        "COALESCE(s.local_prot_size,0) END) as local_used  FROM  qvbox b, customer c, clients_tools t, "
        "qvbox_size s WHERE b.box_id = t.box_id AND   b.account_num = c.account_num AND   b.box_id = s.box_id "
        "AND   COALESCE(t.local_capacity, 0) > 0 ";
    const std::string sAccount = reportlocalcapacity::FieldText(m_Header.m_szAccountNum);
    const std::string sBox = reportlocalcapacity::FieldText(m_Header.m_szBoxSerial);
    if (!sAccount.empty()) {
        query.m_sSQL += "  AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    }
    if (!sBox.empty()) {
        query.m_sSQL += "  AND b.qvbox_snum = :QvBoxNumber ";
        query.SetString(":QvBoxNumber", sBox);
    }
    query.m_sSQL += reportlocalcapacity::OrderOf(m_Header.m_nSortOrder);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        ReportLocalCapacityList& item = response.m_Items.emplace_back();
        item.m_sBoxSerial = sysdb::ColumnText(*rows, 0);
        const std::string sAccountNum = sysdb::ColumnText(*rows, 1);
        sAccountNum.copy(item.m_szAccountNum, sizeof(item.m_szAccountNum) - 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_nLocalRenew = sysdb::ColumnLong(*rows, 3);
        item.m_nLocalType = sysdb::ColumnLong(*rows, 4);
        item.m_dLocalCapacity = sysdb::ColumnDouble(*rows, 5);
        item.m_dLocalUsed = std::ldexp(sysdb::ColumnDouble(*rows, 6), -30);
    }
    return true;
}
