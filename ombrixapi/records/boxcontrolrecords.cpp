// Layouts of the location, remote-wipe, device-lock and box status records
// and their message classes.
#include "ombrixapi/records/boxcontrolrecords.h"

#include "ombrixapi/records/secrettext.h"

BoxRemoteWipeList::~BoxRemoteWipeList()
{
    WipeSecretText(m_sPassword);
}

BoxDeviceLockList::~BoxDeviceLockList()
{
    WipeSecretText(m_sLockPassword);
}

QV_RECORD_FIELDS(BoxGeoLocInfoReq, QV_WSTRING(m_sCentreGuid), QV_INT32(m_nSince), QV_INT32(m_nSpare));
QV_RECORD_FIELDS(BoxGeoLocInfoResp, QV_INT32(m_nLatestStatusDate));
QV_RECORD_FIELDS(BoxGeoLocInfoList, QV_INT32(m_nAccountID), QV_INT32(m_nClientID), QV_INT32(m_nTraceFlags),
                 QV_INT32(m_nInterval), QV_DOUBLE(m_dLatitude), QV_DOUBLE(m_dLongitude), QV_INT32(m_nLocationTime),
                 QV_INT32(m_nLocationType), QV_WCHAR(m_szCountry), QV_WSTRING(m_sRegion), QV_WSTRING(m_sCity),
                 QV_WSTRING(m_sPostalCode), QV_INT32(m_nAccuracy), QV_WSTRING(m_sComputerName),
                 QV_WSTRING(m_sIpAddress), QV_INT32(m_nStatusDate));

QV_RECORD_FIELDS(BoxRemoteWipeReq, QV_WSTRING(m_sCentreGuid), QV_INT32(m_nSince));
QV_RECORD_FIELDS(BoxRemoteWipeResp, QV_INT32(m_nLatestStatusDate));
QV_RECORD_FIELDS(BoxRemoteWipeList, QV_INT32(m_nSpare), QV_INT32(m_nAccountID), QV_INT32(m_nClientID),
                 QV_INT32(m_nWipeFlags), QV_INT32(m_nRequestTime), QV_INT32(m_nCommand), QV_INT32(m_nRequestId),
                 QV_WSTRING(m_sPath), QV_INT32(m_nStatus), QV_INT32(m_nStatusDate), QV_WSTRING(m_sUserName),
                 QV_WSTRING(m_sPassword), QV_WSTRING(m_sRequestedFrom), QV_INT32(m_nErrors),
                 QV_INT32(m_nWipeEndTime));

QV_RECORD_FIELDS(BoxDeviceLockReq, QV_WSTRING(m_sCentreGuid), QV_INT32(m_nSince));
QV_RECORD_FIELDS(BoxDeviceLockResp, QV_INT32(m_nLatestStatusDate));
QV_RECORD_FIELDS(BoxDeviceLockList, QV_INT32(m_nAccountID), QV_INT32(m_nBoxId), QV_INT32(m_nLockDevice),
                 QV_WSTRING(m_sLockPassword), QV_INT32(m_nStatus), QV_INT32(m_nStatusDate));

QV_RECORD_FIELDS(BoxStatusReq);
QV_RECORD_FIELDS(BoxStatusResp, QV_INT32(m_nStatus));
QV_RECORD_FIELDS(BoxStatusList);

QV_DEFINE_MESSAGE(BoxGeoLocInfo_Request_Msg);
QV_DEFINE_MESSAGE(BoxGeoLocInfo_Response_Msg);
QV_DEFINE_MESSAGE(BoxRemoteWipe_Request_Msg);
QV_DEFINE_MESSAGE(BoxRemoteWipe_Response_Msg);
QV_DEFINE_MESSAGE(BoxDeviceLock_Request_Msg);
QV_DEFINE_MESSAGE(BoxDeviceLock_Response_Msg);
QV_DEFINE_MESSAGE(BoxStatus_Request_Msg);
QV_DEFINE_MESSAGE(BoxStatus_Response_Msg);
