// Layouts of the system administration records and their message classes.
#include "ombrixapi/records/systemadminrecords.h"

QV_RECORD_FIELDS(SNMPConfigReq, QV_INT32(m_nTimeInterval), QV_INT32(m_nMonitorFlag), QV_INT32(m_nHeartbeatInterval),
                 QV_INT32(m_nMaxMemoryLoad), QV_INT32(m_nMaxDiskLoad), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_INT32(m_nField8), QV_INT32(m_nField9));
QV_RECORD_FIELDS(SNMPConfigResp, QV_INT32(m_nTimeInterval), QV_INT32(m_nMonitorFlag), QV_INT32(m_nHeartbeatInterval),
                 QV_INT32(m_nMaxMemoryLoad), QV_INT32(m_nMaxDiskLoad), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_INT32(m_nField8), QV_INT32(m_nField9), QV_WCHAR(m_szField10), QV_INT32(m_nField11));
QV_RECORD_FIELDS(SNMPConfigList, QV_WCHAR(m_szCommunity), QV_WCHAR(m_szDestination));

QV_RECORD_FIELDS(StopActivityReq, QV_INT32(m_nActivityId));
QV_RECORD_FIELDS(StopActivityResp);
QV_RECORD_FIELDS(StopActivityList);

QV_RECORD_FIELDS(SysAdminReq, QV_WSTRING(m_sMessage), QV_INT32(m_nDelay), QV_INT32(m_nCommand));
QV_RECORD_FIELDS(SysAdminResp, QV_INT32(m_nConfig40), QV_INT32(m_nStorageLocked), QV_INT32(m_nActivitiesEnabled),
                 QV_INT32(m_nShuttingDown));
QV_RECORD_FIELDS(SysAdminList);

QV_RECORD_FIELDS(SysStatusReq, QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(SysStatusResp);

QV_RECORD_FIELDS(SystemCalendarReq, QV_INT32(m_nField1), QV_INT32(m_nFromDate), QV_INT32(m_nToDate));
QV_RECORD_FIELDS(SystemCalendarResp);
QV_RECORD_FIELDS(SystemCalendarList, QV_INT32(m_nFromDate), QV_INT32(m_nToDate), QV_INT32(m_nErrors),
                 QV_INT32(m_nMinutes), QV_INT32(m_nMinCredit), QV_INT32(m_nReboot), QV_WCHAR(m_szClient));

QV_RECORD_FIELDS(DisconnectReq);
QV_RECORD_FIELDS(DisconnectResp);
QV_RECORD_FIELDS(DisconnectList, QV_INT32(m_nConnectionId));

QV_RECORD_FIELDS(MapiUtilityReq, QV_WCHAR(m_szField1), QV_WCHAR(m_szField2), QV_INT32(m_nField3),
                 QV_WSTRING(m_sField4));
QV_RECORD_FIELDS(MapiUtilityResp, QV_INT32(m_nField1));
QV_RECORD_FIELDS(MapiUtilityList, QV_WCHAR(m_szField1), QV_INT32(m_nField2));

QV_RECORD_FIELDS(LeafStatusReq);
QV_RECORD_FIELDS(LeafStatusResp, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3));
QV_RECORD_FIELDS(LeafStatusList);

QV_DEFINE_MESSAGE(SNMPConfig_Request_Msg);
QV_DEFINE_MESSAGE(SNMPConfig_Response_Msg);
QV_DEFINE_MESSAGE(StopActivity_Request_Msg);
QV_DEFINE_MESSAGE(StopActivity_Response_Msg);
QV_DEFINE_MESSAGE(SysStatus_Request_Msg);
QV_DEFINE_MESSAGE(SysStatus_Response_Msg);

QV_DEFINE_MESSAGE(SystemCalendar_Request_Msg);
QV_DEFINE_MESSAGE(SystemCalendar_Response_Msg);
