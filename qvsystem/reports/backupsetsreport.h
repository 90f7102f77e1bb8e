// The backup sets report (report type 1): one line per active backup set of
// every selected client with its client number, set name and protected,
// stored and (with configuration id 20) native size in MB, then the grand
// totals.  One read-only statement gives the lines: the active sets of every
// client with a number and a customer, with their qvset_size figures (none: 0),
// ordered by account number, client number and set name, then by client
// and set id where those are equal; the row's selection (1 account
// numbers, 2 client numbers, compared byte for byte; no selected value: no
// line) narrows them.  Nothing is written to the database or to storage:
// the sets are listed as the database holds them, the sizes as last
// stored.  order_by and report_opt are not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"

// One backup set of the report.
struct BackupSetReportLine {
    std::string sAccountNum;
    std::string sCompanyName;
    std::string sClientNumber;
    int64_t nSetId = 0;     // the set's req_id
    std::string sSetName;
    double dStoredSize = 0;     // bytes
    double dProtectedSize = 0;  // bytes
    double dNativeSize = 0;     // bytes
};

class CBackupSetsReport : public ReportGenerator {
public:
    explicit CBackupSetsReport(const ScheduledReportRow& row);
    ~CBackupSetsReport() override;

    // False with the database error when the sets cannot be read; true
    // without a file when no selected client has an active set.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<BackupSetReportLine>& Lines() const { return m_Lines; }

private:
    // Fills m_Lines; false with the database error in m_Error.
    bool LoadLines();

    std::vector<BackupSetReportLine> m_Lines;
};
