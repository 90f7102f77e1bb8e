// The local-only capacity report (report type 10): every client with a
// local-only quota above 0 (clients_tools.local_capacity), its customer, the
// last local-only validation, what the quota counts (protected, stored or
// native size), the quota and the size in use, then the totals.  The rows
// are those of the operator request ReportLocalCapacity, loaded in-process
// (ReportLocalCapacity_Request_Msg::LoadReport); the row's selection plays
// no part.
#pragma once

#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"

// One listed client.
struct LocalCapacityRow {
    std::string sAccountNum;      // kept, not printed
    std::string sCustomerName;
    std::string sClientNumber;
    std::string sLastValidation;  // date and time; empty: never validated
    int32_t nCalculationType = 0; // 0 protected, 1 stored, 2 native size
    double dAllocatedQuota = 0;   // as stored (GB)
    double dCurrentUse = 0;       // GiB
};

// The caption of a calculation type (PROTECTED_SIZE, STORED_SIZE,
// NATIVE_SIZE); empty for any other type.
std::string LocalCalculationCaption(int32_t nType);

class CLocalOnlyCapacityReport : public ReportGenerator {
public:
    explicit CLocalOnlyCapacityReport(const ScheduledReportRow& row);
    ~CLocalOnlyCapacityReport() override;

    // Loads the rows in the order of the row's order_by; true without a
    // file when no client has a local-only quota.  False with m_Error: the query
    // failed (its database error, no file), the path could not be made,
    // the format is not 0 or 1 or the writer failed (the path added to
    // the error).
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<LocalCapacityRow>& Rows() const { return m_Rows; }
    double TotalQuota() const { return m_dTotalQuota; }
    double TotalUse() const { return m_dTotalUse; }

private:
    std::vector<LocalCapacityRow> m_Rows;
    double m_dTotalQuota = 0;
    double m_dTotalUse = 0;
};
