// Layouts of the maintenance message records.
#include "ombrixapi/records/usermessagerecords.h"

QV_RECORD_FIELDS(UserMsgReq, QV_WSTRING(m_sField1));
QV_RECORD_FIELDS(UserMsgResp);
// The order given here is the order on the wire. The message id, 64 bits in memory, also travels
// as int32.
QV_RECORD_FIELDS(UserMsgList, QV_INT32(m_nMessageId), QV_WSTRING(m_sText), QV_INT32(m_nExpiryDate),
                 QV_INT32(m_nInterval), QV_INT32(m_nType));

QV_DEFINE_MESSAGE(UserMsg_Request_Msg);
QV_DEFINE_MESSAGE(UserMsg_Response_Msg);
