// Layouts of the director request's records and its message classes.
#include "ombrixapi/records/directorrequestrecords.h"

QV_RECORD_FIELDS(QvDirectorRequestReq, QV_INT32(m_nCode), QV_COUNTED_BYTES(m_nLength, m_abBuffer));
QV_RECORD_FIELDS(QvDirectorRequestResp, QV_COUNTED_BYTES(m_nLength, m_abBuffer));
QV_RECORD_FIELDS(QvDirectorRequestList);

QV_DEFINE_MESSAGE(QvDirectorRequest_Request_Msg);
QV_DEFINE_MESSAGE(QvDirectorRequest_Response_Msg);
