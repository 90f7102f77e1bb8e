// Layouts of the branding, telemetry-server and single-file records and
// their message classes.
#include "ombrixapi/records/clientdownloadrecords.h"

#include "ombrixapi/records/secrettext.h"

TelemetryServerInfoList::~TelemetryServerInfoList()
{
    WipeSecretText(m_sApiKey);
    WipeSecretText(m_sPrivateKey);
}

QV_RECORD_FIELDS(UserBrandingReq, QV_WSTRING(m_sDigest), QV_DOUBLE(m_dOffset));
QV_RECORD_FIELDS(UserBrandingResp, QV_INT32(m_nDelivered), QV_WSTRING(m_sDigest), QV_INT32(m_nMoreData));
QV_RECORD_FIELDS(UserBrandingList, QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(TelemetryServerInfoReq);
QV_RECORD_FIELDS(TelemetryServerInfoResp);
QV_RECORD_FIELDS(TelemetryServerInfoList, QV_WSTRING(m_sServerAddress), QV_WSTRING(m_sApiKey),
                 QV_WSTRING(m_sPrivateKey));

QV_RECORD_FIELDS(RestoreFileReq, QV_INT32(m_nBackupSet), QV_INT32(m_nAppId), QV_INT32(m_nDirId),
                 QV_INT32(m_nFileId), QV_INT32(m_nGeneration), QV_DOUBLE(m_dOffset));
QV_RECORD_FIELDS(RestoreFileResp, QV_INT32(m_nMoreData), QV_INT32(m_nCompression), QV_INT32(m_nFileFlags),
                 QV_INT32(m_nEncryption), QV_FIXED_BYTES(m_Iv));
QV_RECORD_FIELDS(RestoreFileList, QV_INT32(m_nPiece), QV_INT32(m_nLength),
                 QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_DEFINE_MESSAGE(UserBranding_Request_Msg);
QV_DEFINE_MESSAGE(UserBranding_Response_Msg);
QV_DEFINE_MESSAGE(TelemetryServerInfo_Request_Msg);
QV_DEFINE_MESSAGE(TelemetryServerInfo_Response_Msg);
QV_DEFINE_MESSAGE(RestoreFile_Request_Msg);
QV_DEFINE_MESSAGE(RestoreFile_Response_Msg);
