// Layouts of the schedule message headers and the scheduled report row, and
// the schedule message classes.
#include "ombrixapi/operator/schedulemessages.h"

// Gives each schedule, speed-control and scheduled-report header its field list, and the report
// row as well, then defines the six message classes that carry them.
QV_RECORD_FIELDS(ScheduleReq, QV_INT32(schedule_type), QV_INT32(detail_id), QV_INT32(reserved));
QV_RECORD_FIELDS(ScheduleResp);
QV_RECORD_FIELDS(SpeedControlReq, QV_INT32(schedule_type), QV_INT32(detail_id));
QV_RECORD_FIELDS(SpeedControlResp);
QV_RECORD_FIELDS(ScheduledReportReq, QV_INT32(schedule_type), QV_INT32(detail_id));
QV_RECORD_FIELDS(ScheduledReportResp);
// The description's 243 bytes hold 80 characters of three bytes each (240) with room for a
// terminator, so raising the character limit means enlarging the buffer too. The email is a
// std::string and has no such bound.
QV_RECORD_FIELDS(ScheduledReportList, QV_INT32(id), QV_WCHAR(description), QV_INT32(report_type),
                 QV_INT32(schedule_type), QV_INT32(detail_id), QV_INT32(report_format), QV_INT32(selection),
                 QV_INT32(report_opt), QV_INT32(order_by), QV_WSTRING(email));

QV_DEFINE_MESSAGE(Schedule_Request_Msg);
QV_DEFINE_MESSAGE(Schedule_Response_Msg);
QV_DEFINE_MESSAGE(SpeedControl_Request_Msg);
QV_DEFINE_MESSAGE(SpeedControl_Response_Msg);
QV_DEFINE_MESSAGE(ScheduledReport_Request_Msg);
QV_DEFINE_MESSAGE(ScheduledReport_Response_Msg);
