// The destruction certificate report (report type 23): one certificate per
// package the archiving server destroyed within this month (report_opt
// 0x20, up to now) or last month (0x40), asked for through the ZekReport
// body (OperOnZekReport) in process: an HTML page per certificate, or the
// certificates one after the other in the CSV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/operator/zekarchivingmessages.h"
#include "qvsystem/reports/reportgenerator.h"

class CZekDestructionCertReport : public ReportGenerator {
public:
    explicit CZekDestructionCertReport(const ScheduledReportRow& row);
    ~CZekDestructionCertReport() override;

    // Sets the period, collects the certificates (once, or per selection
    // entry and then sorted by destruction time) and writes the file; true
    // without a file when there is none.  False with
    // "QVERR_REPORT_PERIOD_MISSING" when report_opt names no period, and
    // with the body's or the archiving server's error when a request fails
    // (no archiving server, no connection, an error answer); no file then.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    ZekReport_Request_Msg m_Request;
    ZekReport_Response_Msg m_Response;
    int64_t m_tFrom = 0;
    int64_t m_tTo = 0;

private:
    // Runs the body for the request as it stands; false with its error.
    bool Collect(std::vector<ZekReportList>& certificates);
};

// The caption of a destruction method: 0 - 2, and 100 - 102 with
// " (Selective)"; empty for any other code.
std::string GetDestructionMethodCaption(int64_t nCode);
