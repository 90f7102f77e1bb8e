// Layouts of the shared library file, public file and recovery records, and
// the Recovery messages.
#include "ombrixapi/records/clientlibraryrecords.h"

QV_RECORD_FIELDS(PubFileReq, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3), QV_INT32(m_nField4));
QV_RECORD_FIELDS(PubFileResp);
QV_RECORD_FIELDS(PubFileList, QV_INT32(m_nSetId), QV_INT32(m_nApplicationId), QV_INT32(m_nDirId),
                 QV_INT32(m_nFileId), QV_INT32(m_nPubId), QV_INT32(m_nUseCount));

QV_RECORD_FIELDS(PublicFileReq, QV_FIXED_BYTES(m_Field1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4));
QV_RECORD_FIELDS(PublicFileResp, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3), QV_INT32(m_nField4),
                 QV_DOUBLE(m_dField5));
QV_RECORD_FIELDS(PublicFileList, QV_WSTRING(m_sField1), QV_FIXED_BYTES(m_Field2), QV_FIXED_BYTES(m_Field3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_DOUBLE(m_dField8), QV_DOUBLE(m_dField9));

QV_RECORD_FIELDS(RecoveryReq, QV_INT32(m_nField1));
QV_RECORD_FIELDS(RecoveryResp);
QV_RECORD_FIELDS(RecoveryList, QV_WSTRING(m_sFileName));

QV_DEFINE_MESSAGE(PubFile_Request_Msg);
QV_DEFINE_MESSAGE(PubFile_Response_Msg);
QV_DEFINE_MESSAGE(Recovery_Request_Msg);
QV_DEFINE_MESSAGE(Recovery_Response_Msg);
