// Layouts of the client contact records and their message classes.
#include "ombrixapi/records/clientcontactrecords.h"

QV_RECORD_FIELDS(QvClientContactReq);
QV_RECORD_FIELDS(QvClientContactResp);
QV_RECORD_FIELDS(QvClientContactList, QV_WSTRING(m_sEmail), QV_WSTRING(m_sDescription));

QV_DEFINE_MESSAGE(QvClientContact_Request_Msg);
QV_DEFINE_MESSAGE(QvClientContact_Response_Msg);
