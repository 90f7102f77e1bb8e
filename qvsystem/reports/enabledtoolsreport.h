// The enabled tools report (report type 3): one line per selected client
// with its client number, the customer's name and the optional tools enabled
// for it, read from clients_tools (the scrambled 6-byte tools field, the
// local-only capacity and the standby-machine counts).  The row's selection
// restricts the query (1 accounts, 2 clients, else all); order_by 0 sorts
// by client number, 1 by customer name, others keep the database's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"

// One client of the report.
struct EnabledToolsReportLine {
    std::string sAccountNum;
    std::string sCompanyName;
    std::string sClientNumber;
    int64_t nTools = 0;           // the tool bits with the capacity bits
    double dLocalCapacity = 0;    // GB
    int64_t nVuvLocalCount = 0;
    int64_t nVuvRemoteCount = 0;
};

// The tool bits the report shows, and the capacity bits the report sets or
// clears from the capacity and the counts.
namespace reporttools {
constexpr int64_t kLocalCapacity = 0x10000;
constexpr int64_t kVuvLocal = 0x20000;
constexpr int64_t kVuvRemote = 0x40000;
}  // namespace reporttools

class CEnabledToolsReport : public ReportGenerator {
public:
    explicit CEnabledToolsReport(const ScheduledReportRow& row);
    ~CEnabledToolsReport() override;

    // False with the database error (0x304) when the query fails; true
    // without a file when no client has a clients_tools row.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<EnabledToolsReportLine>& Lines() const { return m_Lines; }

private:
    std::vector<EnabledToolsReportLine> m_Lines;
};

// The tool bits as stored: the 6 bytes unscrambled, bytes 0 to 3 as a signed
// 32-bit little-endian number, then the capacity bits set when the capacity
// or the count is above 0 and cleared otherwise.
int64_t ReportToolBits(const unsigned char (&stored)[6], double dLocalCapacity, int64_t nVuvLocal,
                       int64_t nVuvRemote);

// The captions of the shown bits that are set, in the report's order, joined
// by "<br>" (HTML) or ", " (CSV); the local-only store with " ( ", the
// capacity (up to 3 decimals) and "GB )", the standby-machine entries with
// " ( ", the count and " )".  No shown bit: the no-tools text between "<" and
// ">" ("&lt;" and "&gt;" in HTML).
std::string FormatEnabledTools(int nTools, long nVuvLocal, long nVuvRemote, bool bHtml, double dLocalCapacity);
