// Layouts and message classes of the server-facts messages.
#include "ombrixapi/operator/serverfactsmessages.h"

// Maps file-system, activity, address and storage-space records to their wire fields and defines
// the message pairs that carry them; two of the pairs answer through the item list and two through
// the response header.
QV_RECORD_FIELDS(ExtFSMonitorReq);
QV_RECORD_FIELDS(ExtFSMonitorResp);
QV_RECORD_FIELDS(ExtFSMonitorList, QV_WSTRING(m_sFileSystem), QV_INT32(m_nWatched));
QV_RECORD_FIELDS(ActivityTypeReq, QV_INT32(m_nActivityId));
QV_RECORD_FIELDS(ActivityTypeResp, QV_INT32(m_nTypeId), QV_INT32(m_nSubType));
QV_RECORD_FIELDS(ActivityTypeList);
QV_RECORD_FIELDS(ServiceAddressReq);
QV_RECORD_FIELDS(ServiceAddressResp);
QV_RECORD_FIELDS(ServiceAddressList, QV_INT32(m_nNodeId), QV_WSTRING(m_sExternalAddress));
QV_RECORD_FIELDS(SpaceInfoReq, QV_INT32(m_nBoxId));
// Sizes are doubles because QV_INT32 keeps only 32 bits: 5000000000 bytes would come back as
// 705032704. The levels are small enough for integers, the default 500 meaning 5 percent free.
QV_RECORD_FIELDS(SpaceInfoResp, QV_DOUBLE(m_dStoredSize), QV_WSTRING(m_sDeletedDataDir), QV_DOUBLE(m_dAvailableBytes),
                 QV_DOUBLE(m_dTotalBytes), QV_INT32(m_nWarningLevel), QV_INT32(m_nEmergencyLevel),
                 QV_INT32(m_nStopLevel));
QV_RECORD_FIELDS(SpaceInfoList);

QV_DEFINE_MESSAGE(ExtFSMonitor_Request_Msg);
QV_DEFINE_MESSAGE(ExtFSMonitor_Response_Msg);
QV_DEFINE_MESSAGE(ActivityType_Request_Msg);
QV_DEFINE_MESSAGE(ActivityType_Response_Msg);
QV_DEFINE_MESSAGE(ServiceAddress_Request_Msg);
QV_DEFINE_MESSAGE(ServiceAddress_Response_Msg);
QV_DEFINE_MESSAGE(SpaceInfo_Request_Msg);
QV_DEFINE_MESSAGE(SpaceInfo_Response_Msg);
