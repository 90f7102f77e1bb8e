// The client info report (report type 9): one row per client of the
// ExportBoxInfo list (current sizes, or with report_opt bit 27 those at the
// end of the previous month) with the columns report_opt selects, and a
// grand total over the sizes that add up.  Bit 0 also lists clients
// without protected data; the native columns (bits 9 - 11) need
// configuration id 20.
#pragma once

#include <string>
#include <vector>

#include "ombrixapi/operator/migrationmessages.h"
#include "qvsystem/reports/reportgenerator.h"

class CQvClientInfoReport : public ReportGenerator {
public:
    explicit CQvClientInfoReport(const ScheduledReportRow& row);
    ~CQvClientInfoReport() override;

    // Loads the clients (once, or once per selection entry and then sorted
    // by order_by) and writes the file; true without a file when no client
    // was found.  A failing query fails the report with the database's
    // error (0x304); no file then.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    // The lines of the file (the line replaced), with the columns of
    // m_Row.report_opt.  The totals lines are empty when no summed column
    // is selected.
    void FormatHtmlHeaderRow(std::string& sLine) const;
    void FormatCsvHeaderLine(std::string& sLine) const;
    void FormatHtmlRow(std::string& sLine, const ExportBoxInfoList& item) const;
    void FormatCsvLine(std::string& sLine, const ExportBoxInfoList& item) const;
    void FormatHtmlTotalsRow(std::string& sLine, const ExportBoxInfoList& sums) const;
    void FormatCsvTotalsLine(std::string& sLine, const ExportBoxInfoList& sums) const;

    ExportBoxInfo_Request_Msg m_Request;
    ExportBoxInfo_Response_Msg m_Response;

private:
    // Takes the list's error into m_Error; false.
    bool Failed();
    // Writes the rows of the shown clients and the totals line.
    bool WriteRows(CQvBinaryFileStream& file, bool bHtml);
};

// The translated caption of a client status: 0 and 4 unregistered, 1
// active, 2 suspended, 3 deactivated; empty for any other value.
std::string GetBoxStatusCaption(int nStatus);
