// The backup status report (report type 7): for the period that ends when
// the report is made, which customers and clients backed up, with a
// coloured bullet per customer, client and (per-set view) backup set.  Bit
// 0x1 of report_opt picks the per-set view (the sets the set filter bits
// pick under each client) over the per-client view; bits 0x4 to 0x20 pick
// the period.  The rows come from the operator side's backup status list
// (BuildCustomerBackupStatus), asked with a request made from the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "qvsystem/reports/reportgenerator.h"

class CBackupStatusReport : public ReportGenerator {
public:
    explicit CBackupStatusReport(const ScheduledReportRow& row);
    ~CBackupStatusReport() override;

    // Asks for the status list (selection 0, 1 or 2) and writes it.  No
    // file and true when the list is empty, except with selection 2, whose
    // file is always written; false with the database's error (772) when
    // the list cannot be read.
    bool Generate(std::vector<std::string>& paths) override;

    // The writers of the two views (Micro: per set, Macro: per client) in
    // both formats; false on the first failing open or write.
    bool WriteMicroHtml(const std::string& sPath);
    bool WriteMacroHtml(const std::string& sPath);
    bool WriteMicroCsv(const std::string& sPath);
    bool WriteMacroCsv(const std::string& sPath);

    // The period the last Generate asked for.
    int64_t PeriodStart() const { return m_tPeriodStart; }
    int64_t PeriodEnd() const { return m_tPeriodEnd; }

    CustomerBackupStatus_Request_Msg m_Request;
    CustomerBackupStatus_Response_Msg m_Response;

private:
    bool WriteHtml(const std::string& sPath, bool bPerSet);
    bool WriteCsv(const std::string& sPath, bool bPerSet);

    int64_t m_tPeriodStart = 0;
    int64_t m_tPeriodEnd = 0;
};

// The local midnight the period starts at, from report_opt's period bits:
// 0x4 yesterday, 0x8 seven days ago, 0x10 today's date a month back, 0x20
// the first of this month; the first set bit of these decides, none: 0x4.
int64_t GetBackupStatusPeriodStart(int64_t nReportOpt, int64_t tNow);
// The request flags of report_opt: 0x1 becomes 0x10, 0x2 becomes 0x1, the
// bits 0x40 to 0x2000 move down one place, the period bits and those above
// 0x2000 are dropped.
int64_t GetBackupStatusRequestFlags(int64_t nReportOpt);

// The translated text of a client stop reason (1-30), else empty.
std::string GetClientStopReasonText(int64_t nCode);
// The bullet of an item's status bits: red 0x4, yellow 0x2, blue 0x1, else
// green; in text "!!", "!", "!" and " ".
std::string GetStatusBullet(const CustomerBackupStatusList& item, bool bHtml);
// The customer's run summary: all, some or none of its clients backed up.
std::string GetCustomerRunSummaryText(const CustomerBackupStatusList& item);
// The client's run summary (summary field, date from its time field).
std::string GetClientRunSummaryText(const CustomerBackupStatusList& item);
// The translated status of a client (0-4), else " ".
std::string GetBackupStatusClientStatusText(int32_t nStatus);
// The completion text of a set item and its date: the stop reason's text
// replaces the completion's; a set that never ran shows N/A for both.
void GetBackupSetCompletion(const CustomerBackupStatusList& item, std::string& sDate, std::string& sCompletion);
// "Backup sets: " and the set filter bits' texts (or the "all" text).
std::string GetBackupSetFilterCaption(const ReportGenerator& report);

// One client line (HTML: every text escaped; CSV: cleaned).
void FormatBackupStatusClientRow(std::string& sLine, const CustomerBackupStatusList& item, bool bHtml,
                                 bool bPerClientView);
// One set line of the per-set view.
void FormatBackupStatusSetRow(std::string& sLine, const CustomerBackupStatusList& item, bool bHtml);
