// Layouts of the size cookie records and their message classes.
#include "ombrixapi/records/sizecookierecords.h"

QV_RECORD_FIELDS(BackupSizeCookieReq, QV_INT32(m_nSetId));
QV_RECORD_FIELDS(BackupSizeCookieResp, QV_WSTRING(m_sSizeCookie));
QV_RECORD_FIELDS(BackupSizeCookieList);

QV_DEFINE_MESSAGE(BackupSizeCookie_Request_Msg);
QV_DEFINE_MESSAGE(BackupSizeCookie_Response_Msg);
