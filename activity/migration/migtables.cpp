// The exported tables as data, and their rows written as records.
#include "activity/migration/migtables.h"

#include <cstring>
#include <memory>
#include <vector>

#include "activity/migration/migbytes.h"
#include "activity/migration/migdumpwriter.h"
#include "activity/migration/migrecords.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace migtables {
namespace {

// Column layouts: I a number, M a flag word (bits 4 and 5 cleared), T a
// text, F a floating-point size; C, S, R and L raw bytes of 16 (cookie),
// 16 (signature), 32 (reg_no) and 6 (tools).
struct ExportedTable {
    const char* pszName;      // also the status text, unless bQuiet
    bool bQuiet;
    int64_t nType;
    const char* pszColumns;
    std::string sCustomerSQL;
    std::string sClientSQL;   // empty: not in a client export
};

const std::vector<ExportedTable>& Tables()
{
    static const std::vector<ExportedTable> kTables = [] {
        const std::string sCustomer =
            "SELECT account_id, account_num, company_name, contact, location_id, status, status_date, enc_cookie, "
            "email, flag, branding_dir FROM customer WHERE account_id = :AccID";
        const std::string sClient =
            "SELECT box_id, qvbox_snum, status, status_date, type, connect_type, ip_phone, flags, "
            "service_start_date, service_end_date, contact, location_id, enc_cookie, creation_date, backup_status, "
            "description FROM qvbox WHERE ";
        const std::string sPrivate =
            "SELECT first_sig, full_sig, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id, "
            "backup_time, file_size FROM private_files WHERE account_id = :AccID";
        const std::string sOfCustomer = "box_id IN (SELECT box_id FROM qvbox WHERE account_num = :AccNum)";
        const std::string sAddress = "SELECT box_id, from_addr, to_addr FROM qvbox_address WHERE ";
        const std::string sCluster = "SELECT box_id, box_cluster_id, name, reg_no FROM qvbox_cluster WHERE ";
        const std::string sLdap = "SELECT box_id, domain, username, flag, last_update FROM ldap_qvbox WHERE ";
        return std::vector<ExportedTable>{
            {"customer", false, migdump::kRecordCustomer, "ITTTIIICTMT", sCustomer, sCustomer},
            {"qvbox", false, migdump::kRecordClient, "ITIIIITMIITICIIT", sClient + "account_num = :AccNum",
             sClient + "box_id = :BoxID"},
            {"qvbox_address", false, migdump::kRecordClientAddress, "ITT", sAddress + sOfCustomer,
             sAddress + "box_id = :BoxID"},
            {"qvbox_cluster", false, migdump::kRecordClientCluster, "IITR", sCluster + sOfCustomer,
             sCluster + "box_id = :BoxID"},
            {"private_files", false, migdump::kRecordPrivateFile, "SSIIIIIIIIF", sPrivate,
             sPrivate + " AND box_id = :BoxID"},
            {"ldap_qvbox", false, migdump::kRecordLdapClient, "ITTII", sLdap + sOfCustomer,
             sLdap + "box_id = :BoxID"},
            {"location", false, migdump::kRecordLocation, "ITTTTTTTTTT",
             "SELECT id, name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, email_addr FROM "
             "location WHERE id IN (SELECT location_id FROM qvbox WHERE account_num = :AccNum) OR id IN (SELECT "
             "location_id FROM customer WHERE account_num = :AccNum)",
             ""},
            {"countries", true, migdump::kRecordCountry, "TT", "SELECT country_code, country_name FROM countries",
             ""},
            {"provinces", true, migdump::kRecordProvince, "TTT",
             "SELECT province_code, province_name, country_code FROM provinces", ""},
            {"customer_quota", true, migdump::kRecordCustomerQuota, "IIIIIIIIIIIIIIII",
             "SELECT account_id, flag, quota, quota_unit, method, warning_level1, warning_level2, warning_level3, "
             "stop_level, box_quota, box_quota_unit, box_method, box_warning_level1, box_warning_level2, "
             "box_warning_level3, box_stop_level FROM customer_quota WHERE account_id = :AccID",
             ""},
            {"qvbox_quota", true, migdump::kRecordClientQuota, "IIIIIIIIII",
             "SELECT box_id, account_id, quota, quota_unit, flag, method, warning_level1, warning_level2, "
             "warning_level3, stop_level FROM qvbox_quota WHERE account_id = :AccID",
             ""},
            {"clients_tools", true, migdump::kRecordClientTools, "IL",
             "SELECT box_id, tools FROM clients_tools WHERE " + sOfCustomer, ""},
            {"bandwidth", true, migdump::kRecordBandwidth, "IIII",
             "SELECT cust_id, box_id, limit_tosystem, limit_toclient FROM bandwidth WHERE cust_id = :AccID", ""},
        };
    }();
    return kTables;
}

size_t FieldSize(char cKind, ApiResultSet& rows, int nColumn)
{
    switch (cKind) {
    case 'I':
    case 'M':
        return 4;
    case 'F':
        return 8;
    case 'C':
    case 'S':
        return 16;
    case 'R':
        return 32;
    case 'L':
        return 6;
    default:
        return sysdb::ColumnText(rows, nColumn).size() + 1;
    }
}

void PutField(char cKind, ApiResultSet& rows, int nColumn, unsigned char*& p)
{
    switch (cKind) {
    case 'I':
        migdump::PutU32(p, sysdb::ColumnLong(rows, nColumn));
        p += 4;
        break;
    case 'M':
        migdump::PutU32(p, sysdb::ColumnLong(rows, nColumn) & ~migdump::kExportClearedFlags);
        p += 4;
        break;
    case 'F':
        migdump::PutF64(p, sysdb::ColumnDouble(rows, nColumn));
        p += 8;
        break;
    case 'T':
        p += migdump::PutText(p, sysdb::ColumnText(rows, nColumn));
        break;
    default: {
        const size_t nWidth = FieldSize(cKind, rows, nColumn);
        rows.getBinary(nColumn, reinterpret_cast<char*>(p), static_cast<int>(nWidth));
        p += nWidth;
        break;
    }
    }
}

}  // namespace
}  // namespace migtables

bool ExportTables(const MigExportSubject& subject, CMigDumpWriter& writer,
                  const std::function<void(const char*)>& fnProgress, CApiError& error)
{
    using namespace migtables;
    const bool bClient = subject.m_nKind == migdump::kKindClient;
    for (const ExportedTable& table : Tables()) {
        const std::string& sSQL = bClient ? table.sClientSQL : table.sCustomerSQL;
        if (sSQL.empty())
            break;  // a client export ends after its own tables
        if (!table.bQuiet && fnProgress)
            fnProgress(table.pszName);
        ApiPreparedStatement statement;
        statement.m_sSQL = sSQL;
        if (sSQL.find(":AccID") != std::string::npos)
            statement.SetLong(":AccID", subject.m_nAccountId);
        if (sSQL.find(":BoxID") != std::string::npos)
            statement.SetLong(":BoxID", subject.m_nClientId);
        if (sSQL.find(":AccNum") != std::string::npos)
            statement.SetString(":AccNum", subject.m_sAccountNumber);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
        if (!rows) {
            error.AddErrorText(table.pszName);
            return false;
        }
        const size_t nColumns = std::strlen(table.pszColumns);
        while (rows->Next() == 0) {
            size_t nSize = table.nType == migdump::kRecordClient ? kClientReservedSize : 0;
            for (size_t c = 0; c < nColumns; ++c)
                nSize += FieldSize(table.pszColumns[c], *rows, static_cast<int>(c));
            unsigned char* p = writer.BeginRecord(table.nType, nSize, error);
            if (p == nullptr)
                return false;
            for (size_t c = 0; c < nColumns; ++c)
                PutField(table.pszColumns[c], *rows, static_cast<int>(c), p);
        }
    }
    return true;
}
