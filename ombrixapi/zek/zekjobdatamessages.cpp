// Records and message classes of an archived file's data and a job's end.
#include "ombrixapi/zek/zekjobdatamessages.h"

QV_RECORD_FIELDS(ZekJobFileDataReq, QV_INT32(m_lJobId), QV_INT32(m_lDataRef), QV_COUNTED_BYTES(m_nDataLen, m_Data),
                 QV_WSTRING(m_sCancelText), QV_INT32(m_lBlockNo));
QV_RECORD_FIELDS(ZekJobFileDataResp, QV_INT32(m_lArchiveRef));
QV_RECORD_FIELDS(ZekJobFileDataList);

QV_RECORD_FIELDS(ZekJobControlReq, QV_INT32(m_lJobId));
QV_RECORD_FIELDS(ZekJobControlResp);
QV_RECORD_FIELDS(ZekJobControlList);

QV_DEFINE_MESSAGE(ZekJobFileData_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobFileData_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobControl_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobControl_Response_Msg);
