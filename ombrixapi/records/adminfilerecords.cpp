// Layouts and messages of the AdminFile family.
#include "ombrixapi/records/adminfilerecords.h"

QV_RECORD_FIELDS(AdminFileReq, QV_WCHAR(m_szField1), QV_WCHAR(m_szField2), QV_WSTRING(m_sField3),
                 QV_INT32(m_nWaitedSeconds), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(AdminFileResp, QV_INT32(m_nField1), QV_INT32(m_nRetryDelay));
QV_RECORD_FIELDS(AdminFileList, QV_INT32(m_nField1), QV_DOUBLE(m_dField2), QV_INT32(m_nBackupSetId),
                 QV_WCHAR(m_szUser), QV_INT32(m_nTypeAndMarks), QV_WCHAR(m_szComputer), QV_INT32(m_nField7),
                 QV_INT32(m_nOptionBits), QV_INT32(m_nField9), QV_WCHAR(m_szSetName), QV_DOUBLE(m_dField11),
                 QV_DOUBLE(m_dField12), QV_INT32(m_nDescValue1), QV_WCHAR(m_szNetworkName), QV_INT32(m_nDescValue3),
                 QV_INT32(m_nDescValue5), QV_INT32(m_nDescValue4), QV_WSTRING(m_sDescText), QV_INT32(m_nField19));

QV_DEFINE_MESSAGE(AdminFile_Request_Msg);
QV_DEFINE_MESSAGE(AdminFile_Response_Msg);
