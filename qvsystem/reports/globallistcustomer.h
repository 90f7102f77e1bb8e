// The customer list report (report type 2): every client of every customer
// with its number, customer, creation date (none when unset), status and
// protected, stored and (with configuration id 20) native size in MB, then
// the grand totals.
// The rows are the operator side's customer list (ListGlobalCustomerClients)
// in the row's order_by; bit 0 of report_opt lists clients without data
// too.  The row's selection is not used.
#pragma once

#include <string>
#include <vector>

#include "ombrixapi/operator/clientlistmessages.h"
#include "qvsystem/reports/reportgenerator.h"

class CGlobalListCustomer : public ReportGenerator {
public:
    explicit CGlobalListCustomer(const ScheduledReportRow& row);
    ~CGlobalListCustomer() override;

    // False with the database error when the list cannot be read; true
    // without a file when it is empty.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

private:
    GlobalListCustomer_Request_Msg m_Request;
    GlobalListCustomer_Response_Msg m_Response;
};

// The translated status text (0 and 4 unregistered, 1 active, 2 suspended,
// 3 deactivated, else empty), then "," and the shared text for flag 0x20
// and "," and the lock text for flag 0x80 (no "," while the text is empty).
std::string GetClientStatusCaption(int nStatus, int nFlags);
