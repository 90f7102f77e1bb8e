// Layouts of the AdminFile records.
#include "ombrixapi/records/adminfilerecords.h"

QV_RECORD_FIELDS(AdminFileReq, QV_WCHAR(m_szField1), QV_WCHAR(m_szField2), QV_WSTRING(m_sField3),
                 QV_INT32(m_nWaitedSeconds), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(AdminFileResp, QV_INT32(m_nField1), QV_INT32(m_nRetryDelay));
QV_RECORD_FIELDS(AdminFileList, QV_INT32(m_nField1), QV_DOUBLE(m_dField2), QV_INT32(m_nBackupSetId),
                 QV_WCHAR(m_szFileName), QV_INT32(m_nFileFlags), QV_WCHAR(m_szPathFirst), QV_INT32(m_nField7),
                 QV_INT32(m_nAttributes), QV_INT32(m_nField9), QV_WCHAR(m_szPathMiddle), QV_DOUBLE(m_dField11),
                 QV_DOUBLE(m_dField12), QV_INT32(m_nField13), QV_WCHAR(m_szNetworkProvider), QV_INT32(m_nField15),
                 QV_INT32(m_nField16), QV_INT32(m_nField17), QV_WSTRING(m_sField18), QV_INT32(m_nField19));
