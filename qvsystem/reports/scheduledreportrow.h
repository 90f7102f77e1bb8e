// One scheduled_report row as a report is built from it: the record of the
// operator's ScheduledReport message (its fields id ... order_by and the
// email text).  schedule_type and detail_id come from the run that makes the
// report, not from the row.  `email` holds the recipients of a mailed report
// (schedule type 6) and the target directory of a disk report (type 9), a
// directory below the report root (ReportGenerator::MakeReportFilePath).
#pragma once

#include "ombrixapi/operator/schedulemessages.h"

struct ScheduledReportRow : ScheduledReportList {
};

// The schedule types of a report run.
constexpr int64_t kMailedReports = 6;
constexpr int64_t kDiskReports = 9;

// report_format: the two file kinds.
constexpr int64_t kReportHtml = 0;
constexpr int64_t kReportCsv = 1;
