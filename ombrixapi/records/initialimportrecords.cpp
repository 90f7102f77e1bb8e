// Layouts of the seeded backup and import records.
#include "ombrixapi/records/initialimportrecords.h"

QV_RECORD_FIELDS(GetFileSignatureReq, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5));
QV_RECORD_FIELDS(GetFileSignatureResp, QV_FIXED_BYTES(m_Field1), QV_INT32(m_nField2), QV_FIXED_BYTES(m_Field3),
                 QV_INT32(m_nField4), QV_FIXED_BYTES(m_Field5));
QV_RECORD_FIELDS(GetFileSignatureList);

QV_RECORD_FIELDS(SetInitCompletedReq, QV_INT32(m_nBackupSetId), QV_INT32(m_nBoxId), QV_INT32(m_nAccountID));
QV_RECORD_FIELDS(SetInitCompletedResp);
QV_RECORD_FIELDS(SetInitCompletedList);

QV_RECORD_FIELDS(CheckBackupSetReq, QV_INT32(m_nBackupSetId), QV_INT32(m_nActivityType));
QV_RECORD_FIELDS(CheckBackupSetResp, QV_INT32(m_nSyncTime), QV_INT32(m_nFlag));
QV_RECORD_FIELDS(CheckBackupSetList);

QV_DEFINE_MESSAGE(GetFileSignature_Request_Msg);
QV_DEFINE_MESSAGE(GetFileSignature_Response_Msg);
QV_DEFINE_MESSAGE(CheckBackupSet_Request_Msg);
QV_DEFINE_MESSAGE(CheckBackupSet_Response_Msg);
