// Layouts and messages of the upgrade, configuration-update and library
// re-send records.
#include "ombrixapi/records/clientupdaterecords.h"

QV_RECORD_FIELDS(AutoUpgradeReq, QV_INT32(m_nVersion1), QV_INT32(m_nVersion2), QV_INT32(m_nVersion3),
                 QV_INT32(m_nVersion4), QV_INT32(m_nClientType), QV_INT32(m_nReportFlag), QV_INT32(m_nReserved1),
                 QV_INT32(m_nReserved2));
QV_RECORD_FIELDS(AutoUpgradeResp, QV_TEXT_BYTES(m_szVerdict), QV_INT32(m_nReserved1), QV_INT32(m_nReserved2));
QV_RECORD_FIELDS(AutoUpgradeList, QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(ConfigUpdateReq, QV_FIXED_BYTES(m_Digest));
QV_RECORD_FIELDS(ConfigUpdateResp, QV_INT32(m_nUpdateFlags));
QV_RECORD_FIELDS(ConfigUpdateList);

QV_RECORD_FIELDS(ConfigUpdateDataReq, QV_INT32(m_nStep));
QV_RECORD_FIELDS(ConfigUpdateDataResp, QV_COUNTED_BYTES(m_nDataLength, m_Data));
QV_RECORD_FIELDS(ConfigUpdateDataList);

QV_RECORD_FIELDS(CheckResendLibReq, QV_INT32(m_nBackupSet));
QV_RECORD_FIELDS(CheckResendLibResp);
QV_RECORD_FIELDS(CheckResendLibList, QV_INT32(m_nFileId), QV_INT32(m_nGenId), QV_INT32(m_nBackupTime));

QV_DEFINE_MESSAGE(AutoUpgrade_Request_Msg);
QV_DEFINE_MESSAGE(AutoUpgrade_Response_Msg);
QV_DEFINE_MESSAGE(ConfigUpdate_Request_Msg);
QV_DEFINE_MESSAGE(ConfigUpdate_Response_Msg);
QV_DEFINE_MESSAGE(ConfigUpdateData_Request_Msg);
QV_DEFINE_MESSAGE(ConfigUpdateData_Response_Msg);
QV_DEFINE_MESSAGE(CheckResendLib_Request_Msg);
QV_DEFINE_MESSAGE(CheckResendLib_Response_Msg);
