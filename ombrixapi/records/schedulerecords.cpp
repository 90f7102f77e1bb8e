// Layouts of the schedule records.
#include "ombrixapi/records/schedulerecords.h"

QV_RECORD_FIELDS(ScheduleList, QV_INT32(schedule_type), QV_INT32(detail_id), QV_INT32(category),
                 QV_INT32(type_every), QV_INT32(type_para), QV_INT32(from_time), QV_INT32(end_time),
                 QV_INT32(end_after), QV_INT32(para1), QV_INT32(para2), QV_INT32(para3),
                 QV_INT32(allow_speed_control), QV_INT32(last_start_time), QV_INT32(box_id), QV_INT32(req_id));
QV_RECORD_FIELDS(SpeedControlList, QV_INT32(idx_id), QV_INT32(schedule_type), QV_INT32(detail_id),
                 QV_INT32(start_time), QV_INT32(end_time), QV_INT32(speed));
