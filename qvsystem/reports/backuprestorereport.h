// The backup and restore report (report type 8): for a period that ends
// when the report runs, the clients' connection time and connections and
// their backup and restore files, amounts (MiB) and connections, from the
// finished sessions of connection_log.  Selected clients (selection 2) give
// the micro layout, one row per client and day with client subtotals; all
// clients or selected accounts the macro layout, one row per client under
// its account with account subtotals.  Both end with a grand total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/records/operatorreportrecords.h"
#include "qvsystem/reports/reportgenerator.h"

// The eight figures of every total, in this order; amounts in KiB as the
// rows hold them.
struct BackupRestoreSums {
    double dMinutes = 0;
    double dConnections = 0;
    double dBackupFiles = 0;
    double dRestoreFiles = 0;
    double dBackupAmount = 0;
    double dBackups = 0;
    double dRestores = 0;
    double dRestoreAmount = 0;

    void Add(const ReportBakRstList& row);
    void Add(const BackupRestoreSums& sums);
};

class CBackupRestoreReport : public ReportGenerator {
public:
    explicit CBackupRestoreReport(const ScheduledReportRow& row);
    ~CBackupRestoreReport() override;

    // Sets the period, reads the rows (GetBackupRestoreRows per selection
    // entry) and the selection's client numbers, and writes the file of the
    // layout; true without a file when either list is empty.  False with
    // the database's error (772) when a query fails; no file then.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteClientHtml(const std::string& sPath);
    bool WriteClientCsv(const std::string& sPath);
    bool WriteAccountHtml(const std::string& sPath);
    bool WriteAccountCsv(const std::string& sPath);

    int64_t m_PeriodStart = 0;
    int64_t m_PeriodEnd = 0;
    std::vector<ReportBakRstList> m_DayRows;
    std::vector<std::string> m_ClientNumbers;

private:
    bool LoadClientNumbers();
    // The head of every file up to the table: title, host, date, filter
    // and period captions.
    bool WriteHead(CQvBinaryFileStream& file, bool bHtml, bool bMicro);
    // The macro layout's lines after the head.
    bool WriteAccountRows(CQvBinaryFileStream& file, bool bHtml);
};

// The period's start for report_opt at tNow (local time): bit 2 (and no
// bit) 00:00 of yesterday, bit 3 00:00 seven days ago, bit 4 today's date
// one month back (the day kept, normalised: 31 March gives 3 March, 2 March
// in a leap year) at 00:00, bit 5 the first of this month; the first set
// bit in that order wins.
int64_t GetBackupRestorePeriodStart(int64_t tNow, int64_t nOpt);

// The macro layout's lines (the line replaced): a client, an account's
// subtotal and the grand total (its label always the grand-total caption).
// sLabel is already escaped or cleaned for the format.
void FormatClientSumLine(std::string& sLine, const std::string& sLabel, const BackupRestoreSums& sums, bool bHtml);
void FormatAccountTotalLine(std::string& sLine, const std::string& sLabel, const BackupRestoreSums& sums,
                            bool bHtml);
void FormatBackupRestoreGrandTotal(std::string& sLine, const BackupRestoreSums& sums, bool bHtml);
