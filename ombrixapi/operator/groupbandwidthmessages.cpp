// Layouts and message classes of the group administration and bandwidth
// messages.
#include "ombrixapi/operator/groupbandwidthmessages.h"

// Lists the wire fields of the group administration and bandwidth records, and defines the classes
// of these two messages and of the two schedule messages.
QV_RECORD_FIELDS(GrpAdminReq, QV_INT32(m_nAdminType));
QV_RECORD_FIELDS(GrpAdminResp);
QV_RECORD_FIELDS(GrpBandwidthReq);
QV_RECORD_FIELDS(GrpBandwidthResp);
QV_RECORD_FIELDS(GrpBandwidthList, QV_INT32(m_nGroupId), QV_INT32(m_nBandwidth), QV_INT32(m_nScheduleId),
                 QV_WSTRING(m_sScheduleName));

QV_DEFINE_MESSAGE(GrpAdmin_Request_Msg);
QV_DEFINE_MESSAGE(GrpAdmin_Response_Msg);
QV_DEFINE_MESSAGE(GrpBandwidth_Request_Msg);
QV_DEFINE_MESSAGE(GrpBandwidth_Response_Msg);
// The schedule messages get only their classes here, since their records are declared with the API
// records.
QV_DEFINE_MESSAGE(BandwidthSchedule_Request_Msg);
QV_DEFINE_MESSAGE(BandwidthSchedule_Response_Msg);
QV_DEFINE_MESSAGE(BandwidthScheduleDetails_Request_Msg);
QV_DEFINE_MESSAGE(BandwidthScheduleDetails_Response_Msg);
