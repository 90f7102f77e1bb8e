// Layouts of the client look-up records.
#include "ombrixapi/operator/clientlookuprecords.h"

QV_RECORD_FIELDS(GetQvBoxReq, QV_INT32(m_nAccountId), QV_WCHAR(m_szAccountNum), QV_INT32(m_nBoxId),
                 QV_WCHAR(m_szBoxSerial));
QV_RECORD_FIELDS(GetQvBoxResp);
QV_RECORD_FIELDS(GetQvBoxList, QV_INT32(m_nAccountId), QV_WCHAR(m_szAccountNum), QV_INT32(m_nBoxId),
                 QV_WCHAR(m_szBoxSerial));
