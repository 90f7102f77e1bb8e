// Layouts of the weekly bandwidth schedule records and the BandwidthBox messages.
#include "ombrixapi/records/bandwidthschedulerecords.h"

QV_RECORD_FIELDS(BandwidthScheduleReq, QV_INT32(m_nScheduleId));
QV_RECORD_FIELDS(BandwidthScheduleResp);
QV_RECORD_FIELDS(BandwidthScheduleList, QV_INT32(m_nScheduleId), QV_WCHAR(m_szName));

QV_RECORD_FIELDS(BandwidthBoxReq, QV_INT32(m_nLimit), QV_INT32(m_nTimeZoneOffset));
QV_RECORD_FIELDS(BandwidthBoxResp, QV_INT32(m_nLimitToSystem), QV_INT32(m_nSchedIdToSystem),
                 QV_INT32(m_nTimeZoneOffset));
QV_RECORD_FIELDS(BandwidthBoxList, QV_INT32(m_nWeekMinute), QV_INT32(m_nLimit));

QV_RECORD_FIELDS(BandwidthScheduleDetailsReq, QV_INT32(m_nScheduleId), QV_WCHAR(m_szName));
QV_RECORD_FIELDS(BandwidthScheduleDetailsResp, QV_INT32(m_nScheduleId), QV_WCHAR(m_szName));
QV_RECORD_FIELDS(BandwidthScheduleDetailsList, QV_INT32(m_nWeekMinute), QV_INT32(m_nLimit));

QV_DEFINE_MESSAGE(BandwidthBox_Request_Msg);
QV_DEFINE_MESSAGE(BandwidthBox_Response_Msg);
