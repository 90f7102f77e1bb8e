// The standby-VM (VUV) usage report (report type 11): every client whose
// local or remote standby-VM quota (clients_tools.vuv_local_cnt,
// vuv_remote_cnt) is above 0, its customer, the last local validation, the
// local quota and machines in use, the remote quota and machines in use,
// then the four totals.  The rows are those of the operator request
// ReportVUV, built in-process (BuildStandbyVMUsageReport); the row's
// selection plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"

// One listed client.
struct VUVUsageRow {
    std::string sAccountNum;      // kept, not printed
    std::string sCustomerName;
    std::string sClientNumber;
    std::string sLastValidation;  // date and time; empty: never validated
    int64_t nLocalQuota = 0;
    int64_t nLocalUsed = 0;
    int64_t nRemoteQuota = 0;
    int64_t nRemoteUsed = 0;
};

class CVDRUsageReport : public ReportGenerator {
public:
    explicit CVDRUsageReport(const ScheduledReportRow& row);
    ~CVDRUsageReport() override;

    // Loads the rows in the order of the row's order_by; true without a
    // file when no client has a quota.  False with m_Error: the query
    // failed (its database error, no file), the path could not be made,
    // the format is not 0 or 1 or the writer failed (the path added to
    // the error).
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<VUVUsageRow>& Rows() const { return m_Rows; }

private:
    std::vector<VUVUsageRow> m_Rows;
    int64_t m_nTotalLocalQuota = 0;
    int64_t m_nTotalLocalUsed = 0;
    int64_t m_nTotalRemoteQuota = 0;
    int64_t m_nTotalRemoteUsed = 0;
};
