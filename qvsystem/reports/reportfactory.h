// The report class of each report type of table scheduled_report, as the
// report runs (sendreports.h) build them.
#pragma once

#include <cstdint>
#include <memory>

#include "qvsystem/reports/reportgenerator.h"

// A new report of the row's report_type, constructed from the row: 1 backup
// sets, 2 customer list, 3 enabled tools, 4 client versions, 5 storage
// quotas, 6 storage usage, 7 backup status, 8 backup and restore, 9
// client info, 10 local-only capacity, 11 standby-VM usage, 23
// destruction certificates.  Null for any other type.  The report belongs
// to the caller's thread.
std::unique_ptr<ReportGenerator> MakeScheduledReport(const ScheduledReportRow& row);
