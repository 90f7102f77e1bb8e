// Layouts of the about-information records.
#include "ombrixapi/operator/aboutinforecords.h"

QV_RECORD_FIELDS(AboutInfoReq);
QV_RECORD_FIELDS(AboutInfoResp);
QV_RECORD_FIELDS(AboutInfoList, QV_WSTRING(m_sLabel), QV_WSTRING(m_sValue));
