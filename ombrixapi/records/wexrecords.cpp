// Layouts of the carrier records and their message classes.
#include "ombrixapi/records/wexrecords.h"

QV_RECORD_FIELDS(WexMessageMarshallerReq, QV_INT32(m_nSpareValue), QV_INT32(m_nMessageId),
                 QV_INT32(m_nMessageVersion), QV_INT32(m_nOperation), QV_INT32(m_nDataSize),
                 QV_WSTRING(m_sClientVersion), QV_WSTRING(m_sSpareText));
QV_RECORD_FIELDS(WexMessageMarshallerResp, QV_INT32(m_nDataSize));
// m_nLength says how many bytes of m_Chunk are in use, so a short chunk need not fill the buffer:
// a 40,000-byte body fits in two items, of 32,800 and 7,200 bytes.
QV_RECORD_FIELDS(WexMessageMarshallerList, QV_COUNTED_BYTES(m_nLength, m_Chunk));

QV_DEFINE_MESSAGE(WexMessageMarshaller_Request_Msg);
QV_DEFINE_MESSAGE(WexMessageMarshaller_Response_Msg);
