// Layouts and messages of the backup sets' native figures.
#include "ombrixapi/records/setinforecords.h"

QV_RECORD_FIELDS(NativeSetInfoReq);
QV_RECORD_FIELDS(NativeSetInfoResp, QV_INT32(m_nNativeSizeSetting));
QV_RECORD_FIELDS(NativeSetInfoList, QV_INT32(m_nBackupSetId), QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dDeletedSize),
                 QV_INT32(m_nMaxGenerations), QV_INT32(m_nMinGenerations), QV_INT32(m_nCurrGenerations),
                 QV_INT32(m_nNativeUpdateTime));

QV_DEFINE_MESSAGE(NativeSetInfo_Request_Msg);
QV_DEFINE_MESSAGE(NativeSetInfo_Response_Msg);
