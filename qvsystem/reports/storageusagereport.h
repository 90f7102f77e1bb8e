// The storage usage report (report type 6): customer by customer, the
// storage each client occupies (protected, stored and native size, the
// archive sizes; current value, average and peak of the period, whole MB),
// a subtotal per customer and a grand total.  report_opt picks the row
// kinds (0x2 subtotals, 0x4 client rows), the size columns (0x8 - 0x20000)
// and the description after the client number (0x40000).  The client rows
// are the operator side's ExportBoxInfo rows (current sizes).
#pragma once

#include <string>
#include <vector>

#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/records/customerrecords.h"
#include "qvsystem/reports/reportgenerator.h"

class CStorageUsageReport : public ReportGenerator {
public:
    explicit CStorageUsageReport(const ScheduledReportRow& row);
    ~CStorageUsageReport() override;

    // Reads the customers of the row's selection (false with the
    // database's error, 772, when that fails) and the clients' size rows
    // (a failure there leaves them out); true without a file when either
    // list is empty.  Without configuration id 20 the native columns are
    // dropped.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    std::vector<CustomerList> m_Customers;
    std::vector<ExportBoxInfoList> m_Clients;

private:
    bool LoadCustomers();
    void LoadClients();
    // The default columns (protected and stored) for report_opt 0 and 0x4.
    void ApplyDefaultColumns();
    bool WriteRows(CQvBinaryFileStream& file, bool bHtml);
};

// Sorts the rows ascending by the order's key: 1 company name (case
// ignored), 2 protected size, 3 stored size, 4 creation date, 8 native
// size, any other value the client number (case ignored).
void SortExportBoxInfoList(std::vector<ExportBoxInfoList>::iterator first,
                           std::vector<ExportBoxInfoList>::iterator last, int nOrder);

// The lines of the report (the line replaced): a client row (empty without
// bit 0x4), a customer's subtotal (empty without bit 0x2) and the grand
// total.  sAccount and sCompany are already escaped; the client and
// subtotal rows carry them only while nCounter is 0 and increase it.
void FormatUsageClientRow(std::string& sLine, const ExportBoxInfoList& client, int64_t nOpt, bool bHtml,
                          const std::string& sAccount, const std::string& sCompany, int& nCounter);
void FormatUsageSubtotalRow(std::string& sLine, const ExportBoxInfoList& subtotal, int64_t nOpt, bool bHtml,
                            const std::string& sAccount, const std::string& sCompany, int& nCounter);
void FormatUsageTotalRow(std::string& sLine, const ExportBoxInfoList& total, int64_t nOpt, bool bHtml);
