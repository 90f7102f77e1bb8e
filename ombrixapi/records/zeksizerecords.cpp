// Layouts and messages of the archived-size records.
#include "ombrixapi/records/zeksizerecords.h"

QV_RECORD_FIELDS(ZekSizeReq);
QV_RECORD_FIELDS(ZekSizeResp);
QV_RECORD_FIELDS(ZekSizeList, QV_WSTRING(m_sBoxSerial), QV_INT32(m_nSetNumber), QV_DOUBLE(m_dProtectedSize),
                 QV_DOUBLE(m_dStoredSize));

QV_DEFINE_MESSAGE(ZekSize_Request_Msg);
QV_DEFINE_MESSAGE(ZekSize_Response_Msg);
