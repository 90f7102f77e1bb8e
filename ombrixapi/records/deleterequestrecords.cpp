// Layouts of the deletion records and their message classes.
#include "ombrixapi/records/deleterequestrecords.h"

#include "ombrixapi/records/secrettext.h"

QV_RECORD_FIELDS(DeleteRequestReq, QV_INT32(m_nReservedLong1), QV_DOUBLE(m_dReservedDouble), QV_INT32(m_nDeleteFlags),
                 QV_INT32(m_nBackupSetId), QV_INT32(m_nLastSyncTime), QV_INT32(m_nReservedLong6),
                 QV_INT32(m_nSyncTime), QV_INT32(m_nReservedLong8), QV_INT32(m_nRequireSync),
                 QV_WSTRING(m_sDeleteText), QV_INT32(m_nDirKey1), QV_INT32(m_nDirKey2), QV_WSTRING(m_sDescription),
                 QV_INT32(m_nReservedLong14));
QV_RECORD_FIELDS(DeleteRequestResp, QV_INT32(m_nReservedLong1), QV_INT32(m_nReservedLong2));
QV_RECORD_FIELDS(DeleteRequestList, QV_INT32(m_nFileId), QV_INT32(m_nGeneration), QV_INT32(m_nItemFlags));

QV_RECORD_FIELDS(StartDeleteReq, QV_INT32(m_nReserved1), QV_DOUBLE(m_dReserved2), QV_INT32(m_nDeleteFlags),
                 QV_INT32(m_nSetId), QV_INT32(m_nSyncTime), QV_INT32(m_nReserved3), QV_INT32(m_nNewSyncTime),
                 QV_INT32(m_nReserved4), QV_INT32(m_nRequireSync), QV_WSTRING(m_sSessionLabel),
                 QV_INT32(m_nReserved5), QV_INT32(m_nReserved6), QV_WSTRING(m_sSetName), QV_INT32(m_nReserved7),
                 QV_WSTRING(m_sTfaUserName), QV_WSTRING(m_sTfaPasscode));
QV_RECORD_FIELDS(StartDeleteResp);
QV_RECORD_FIELDS(StartDelete_v2Req, QV_INT32(m_nReserved1), QV_DOUBLE(m_dReserved2), QV_INT32(m_nDeleteFlags),
                 QV_INT32(m_nSetId), QV_INT32(m_nSyncTime), QV_INT32(m_nReserved3), QV_INT32(m_nNewSyncTime),
                 QV_INT32(m_nReserved4), QV_INT32(m_nRequireSync), QV_WSTRING(m_sSessionLabel),
                 QV_INT32(m_nReserved5), QV_INT32(m_nReserved6), QV_WSTRING(m_sSetName), QV_INT32(m_nReserved7),
                 QV_WSTRING(m_sTfaUserName), QV_WSTRING(m_sTfaPasscode), QV_INT32(m_nDeleteType),
                 QV_WSTRING(m_sLogUserName));
QV_RECORD_FIELDS(StartDelete_v2Resp);
QV_RECORD_FIELDS(StartDelete_v2List, QV_INT32(m_nValue1), QV_INT32(m_nValue2), QV_INT32(m_nValue3));

StartDeleteReq::~StartDeleteReq()
{
    WipeSecretText(m_sTfaPasscode);
}

StartDelete_v2Req::~StartDelete_v2Req()
{
    WipeSecretText(m_sTfaPasscode);
}

StartDeleteReq StartDelete_v2Req::FirstFields() const
{
    StartDeleteReq start;
    start.m_nReserved1 = m_nReserved1;
    start.m_dReserved2 = m_dReserved2;
    start.m_nDeleteFlags = m_nDeleteFlags;
    start.m_nSetId = m_nSetId;
    start.m_nSyncTime = m_nSyncTime;
    start.m_nReserved3 = m_nReserved3;
    start.m_nNewSyncTime = m_nNewSyncTime;
    start.m_nReserved4 = m_nReserved4;
    start.m_nRequireSync = m_nRequireSync;
    start.m_sSessionLabel = m_sSessionLabel;
    start.m_nReserved5 = m_nReserved5;
    start.m_nReserved6 = m_nReserved6;
    start.m_sSetName = m_sSetName;
    start.m_nReserved7 = m_nReserved7;
    start.m_sTfaUserName = m_sTfaUserName;
    start.m_sTfaPasscode = m_sTfaPasscode;
    return start;
}
QV_RECORD_FIELDS(StartDeleteList, QV_INT32(m_nValue1), QV_INT32(m_nValue2), QV_INT32(m_nValue3));

StartDeleteReq StartDeleteReq::FromDeleteRequest(const DeleteRequestReq& request) {
    StartDeleteReq start;
    start.m_nReserved1 = request.m_nReservedLong1;
    start.m_dReserved2 = request.m_dReservedDouble;
    start.m_nDeleteFlags = request.m_nDeleteFlags;
    start.m_nSetId = request.m_nBackupSetId;
    start.m_nSyncTime = request.m_nLastSyncTime;
    start.m_nReserved3 = request.m_nReservedLong6;
    start.m_nNewSyncTime = request.m_nSyncTime;
    start.m_nReserved4 = request.m_nReservedLong8;
    start.m_nRequireSync = request.m_nRequireSync;
    start.m_sSessionLabel = request.m_sDeleteText;
    start.m_nReserved5 = request.m_nDirKey1;
    start.m_nReserved6 = request.m_nDirKey2;
    start.m_sSetName = request.m_sDescription;
    start.m_nReserved7 = request.m_nReservedLong14;
    return start;
}

QV_DEFINE_MESSAGE(DeleteRequest_Request_Msg);
QV_DEFINE_MESSAGE(DeleteRequest_Response_Msg);
QV_DEFINE_MESSAGE(StartDelete_Request_Msg);
QV_DEFINE_MESSAGE(StartDelete_Response_Msg);
QV_DEFINE_MESSAGE(StartDelete_v2_Request_Msg);
QV_DEFINE_MESSAGE(StartDelete_v2_Response_Msg);
