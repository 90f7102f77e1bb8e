// Layouts of the activity monitoring records.
#include "ombrixapi/records/monitorrecords.h"

// Defines the wire layouts of the monitor request, its answer and the status line, and the two
// message classes that carry them.
QV_RECORD_FIELDS(SysMonitorLogReq, QV_INT32(m_nActivityId), QV_INT32(m_nFinalOnly));
QV_RECORD_FIELDS(SysMonitorLogResp);
// The six counters go as doubles, so they can exceed the 32 bits to which the values, errors and
// warnings are cut.
QV_RECORD_FIELDS(SysMonitorLogList, QV_INT32(m_nKind), QV_INT32(m_nMark), QV_INT32(m_tTime),
                 QV_INT32(m_nElapsed), QV_INT32(m_nActivityId), QV_WSTRING(m_sText), QV_DOUBLE(m_dCounter1),
                 QV_DOUBLE(m_dCounter2), QV_DOUBLE(m_dCounter3), QV_DOUBLE(m_dCounter4), QV_DOUBLE(m_dCounter5),
                 QV_DOUBLE(m_dCounter6), QV_INT32(m_nValue1), QV_INT32(m_nValue2), QV_INT32(m_nValue3),
                 QV_INT32(m_nValue4), QV_INT32(m_nValue5), QV_INT32(m_nErrors), QV_INT32(m_nWarnings));
QV_DEFINE_MESSAGE(SysMonitorLog_Request_Msg);
QV_DEFINE_MESSAGE(SysMonitorLog_Response_Msg);
