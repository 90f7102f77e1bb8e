// The backup sets report (report type 1): one line per active backup set of
// every selected client with its client number, set name and protected,
// stored and (with configuration id 20) native size in MB, then the grand
// totals.  The clients come from the operator's customer tree
// (ListTreeCustomers, order by account and client number), filtered in
// memory by the row's selection; each client's sets from the ClientBackupSets
// body (operation 0, all sets).  order_by and report_opt are not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/records/operatorviewrecords.h"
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

    // False with the database error when the tree or a client's sets cannot
    // be read (a client gone since the tree was read is left out); true
    // without a file when no selected client has an active set.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<BackupSetReportLine>& Lines() const { return m_Lines; }

private:
    // True when the tree item passes the row's selection.
    bool IsSelected(const QvTreeList& item) const;

    QvTree_Response_Msg m_Tree;
    std::vector<BackupSetReportLine> m_Lines;
};
