// Client numbers and clients made from a template client.
#include "qvsystem/director/clientcreation.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/admissionerror.h"

namespace {

constexpr int64_t kIdsPerBlock = 99999;
constexpr size_t kSystemIdLength = 19;

// The statements of the copy, in order; each binds :BoxID (the new client),
// :OldBoxID (the template), :BoxNum, :OldBoxNum and :LocID as it needs.
const char* const kCopySQL[] = {
    "UPDATE qvbox SET multiple = multiple - 1 WHERE box_id = :OldBoxID",
    "INSERT INTO location (id, name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, "
    "location_billing_id, email_addr) "
    "SELECT :LocID, l.name, l.addr1, l.addr2, l.city, l.prov_state, l.postal_zip, l.country, l.phone, l.fax, "
    "l.location_billing_id, l.email_addr FROM location l, qvbox b WHERE b.box_id = :OldBoxID AND l.id = b.location_id",
    "INSERT INTO qvbox (box_id, qvbox_snum, flags, location_id, creation_date, template_qvbox_snum, "
    "account_num, status, status_date, type, connect_type, ip_phone, service_start_date, service_end_date, "
    "contact, billing_location_id, billing_scale, billing_scale_due, second_billing_scale, enc_cookie, "
    "last_invoice, consolidation, scan_flag, last_sysadm, backup_status, clear_date, credit_scale, zek_scale_id, "
    "new_system_ip, new_qvbox_snum, description, new_account_num, ext_group_id, activation_date, "
    "upgrade_priority) "
    "SELECT :BoxID, :BoxNum, COALESCE(flags, 0) & :FlagMask, :LocID, :Now, :OldBoxNum, "
    "account_num, status, status_date, type, connect_type, ip_phone, service_start_date, service_end_date, "
    "contact, billing_location_id, billing_scale, billing_scale_due, second_billing_scale, enc_cookie, "
    "last_invoice, consolidation, scan_flag, last_sysadm, backup_status, clear_date, credit_scale, zek_scale_id, "
    "new_system_ip, new_qvbox_snum, description, new_account_num, ext_group_id, activation_date, "
    "upgrade_priority FROM qvbox WHERE box_id = :OldBoxID",
    "INSERT INTO qvbox_quota (box_id, quota, quota_unit, method, warning_level1, warning_level2, warning_level3, "
    "stop_level, flag, account_id, last_warning_level, last_warning_time) "
    "SELECT :BoxID, quota, quota_unit, method, warning_level1, warning_level2, warning_level3, stop_level, flag, "
    "account_id, last_warning_level, last_warning_time FROM qvbox_quota WHERE box_id = :OldBoxID",
    "INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size, reset_time, prot_update_time, qv_update_time, "
    "prot_avg, qv_avg, prot_max, qv_max) "
    "SELECT :BoxID, qv_size, prot_size, lib_size, reset_time, prot_update_time, qv_update_time, prot_avg, qv_avg, "
    "prot_max, qv_max FROM qvbox_size WHERE box_id = :OldBoxID",
    "INSERT INTO storage_his_settings (cust_id, box_id, interval, keeplog) "
    "SELECT cust_id, :BoxID, interval, keeplog FROM storage_his_settings WHERE box_id = :OldBoxID",
    "INSERT INTO clients_tools (box_id, tools, tool_detail, local_type) "
    "SELECT :BoxID, tools, tool_detail, local_type FROM clients_tools WHERE box_id = :OldBoxID",
    "INSERT INTO qvbox_cluster (box_id, box_cluster_id) VALUES (:BoxID, 0)",
    "INSERT INTO qvbox_address (box_id, from_addr, to_addr) "
    "SELECT :BoxID, from_addr, to_addr FROM qvbox_address WHERE box_id = :OldBoxID",
    "INSERT INTO bandwidth (box_id, cust_id, limit_toclient, schedid_toclient, limit_tosystem, schedid_tosystem) "
    "SELECT :BoxID, cust_id, limit_toclient, schedid_toclient, limit_tosystem, schedid_tosystem FROM bandwidth "
    "WHERE box_id = :OldBoxID",
    "INSERT INTO client_backup_policy (account_id, box_id, flags, cookie, policy_text) "
    "SELECT account_id, :BoxID, flags, cookie, policy_text FROM client_backup_policy WHERE box_id = :OldBoxID",
    "INSERT INTO hotfix_dir (cust_id, box_id, hotfix_dir) "
    "SELECT cust_id, :BoxID, hotfix_dir FROM hotfix_dir WHERE box_id = :OldBoxID",
};

// The flags a copy keeps: all but 0x04 (template), 0x10 and 0x20.
constexpr int64_t kCopiedFlagsMask = -53;

} // namespace

bool NewClientNumber(ApiDatabase& database, std::string& sNumber, int64_t nClientId, CApiError& error)
{
    if (nClientId > kLargestNumberedClientId) {
        const std::string sId = std::to_string(nClientId);
        const std::string sLargest = std::to_string(kLargestNumberedClientId);
        SetAdmissionRefusal(error, "QVERR_MAXIMUM_QVCLIENT_ID_REACHED", {sId.c_str(), sLargest.c_str()});
        return false;
    }
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery("SELECT MAX(sys_id) FROM var_data"));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    std::string sSystemId;
    if (rows->Next() == 0)
        sSystemId = sysdb::ColumnText(*rows, 0).substr(0, kSystemIdLength);
    const int64_t n = nClientId - 1;
    char szNumber[8] = {};
    std::snprintf(szNumber, sizeof(szNumber), "%05lld", static_cast<long long>(n % kIdsPerBlock + 1));
    if (nClientId <= kIdsPerBlock) {
        sNumber = "QVC" + sSystemId + szNumber;
    } else {
        char szBlock[8] = {};
        std::snprintf(szBlock, sizeof(szBlock), "%02lld", static_cast<long long>(n / kIdsPerBlock));
        sNumber = std::string("Q") + szBlock + sSystemId + szNumber;
    }
    return true;
}

bool CreateClientFromTemplate(ApiDatabase& database, const std::string& sTemplateNumber, int64_t nNewClientId,
                              const std::string& sNewNumber, int64_t nNewLocationId, CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :OldBoxNum";
    select.SetString(":OldBoxNum", sTemplateNumber);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0) {
        SetAdmissionRefusal(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", {sTemplateNumber.c_str()});
        return false;
    }
    const int64_t nTemplateId = sysdb::ColumnLong(*rows, 0);
    rows.reset();
    for (const char* pszSQL : kCopySQL) {
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSQL;
        statement.SetLong(":BoxID", nNewClientId);
        statement.SetLong(":OldBoxID", nTemplateId);
        statement.SetString(":BoxNum", sNewNumber);
        statement.SetString(":OldBoxNum", sTemplateNumber);
        statement.SetLong(":LocID", nNewLocationId);
        statement.SetLong(":FlagMask", kCopiedFlagsMask);
        statement.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return true;
}
