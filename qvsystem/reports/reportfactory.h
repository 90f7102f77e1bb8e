// The report class of each report type of table scheduled_report, as the
// report runs (sendreports.h) build them.
#pragma once

#include <cstdint>
#include <memory>

#include "qvsystem/reports/reportgenerator.h"

// A new report of the row's report_type, constructed from the row: 1 backup
// sets, 2 customer list, 3 enabled tools, 4 client versions, 5 storage
// quotas, 6 storage usage, 7 backup status, 10 local-only capacity, 11
// standby-VM usage.  Null for a type without a report class (types 8, 9
// and 23 have none on this server yet).  The report belongs to the
// caller's thread.
std::unique_ptr<ReportGenerator> MakeScheduledReport(const ScheduledReportRow& row);
