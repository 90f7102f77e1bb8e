// Layouts of the login and client-list records and their message classes.
#include "ombrixapi/records/loginrecords.h"

#include <cstring>

LoginCookieReq::~LoginCookieReq()
{
    explicit_bzero(m_Cookie, sizeof m_Cookie);
}

QV_RECORD_FIELDS(LoginWReq, QV_COUNTED_BYTES(m_nLoginDataLength, m_LoginData), QV_WFIXED(m_wLoginText),
                 QV_WCHAR(m_szClientType), QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(LoginWResp, QV_INT32(m_nReserved), QV_INT32(m_nLoginFlags),
                 QV_COUNTED_BYTES(m_nLoginDataLength, m_LoginData));
QV_RECORD_FIELDS(LoginWList, QV_WCHAR(m_szField1));

QV_RECORD_FIELDS(LoginCookieReq, QV_COUNTED_BYTES(m_nCookieLength, m_Cookie));
QV_RECORD_FIELDS(LoginCookieResp);
QV_RECORD_FIELDS(LoginCookieList);

QV_RECORD_FIELDS(UserIDReq, QV_FIXED_BYTES(m_Field1), QV_INT32(m_nField2), QV_INT32(m_nField3));
QV_RECORD_FIELDS(UserIDResp);
QV_RECORD_FIELDS(UserIDList, QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxSnum), QV_WCHAR(m_szBoxSnum2), QV_INT32(m_nField4),
                 QV_INT32(m_nField5), QV_WCHAR(m_szField6), QV_INT32(m_nField7), QV_DOUBLE(m_dField8),
                 QV_DOUBLE(m_dField9), QV_DOUBLE(m_dField10), QV_INT32(m_nField11));

QV_RECORD_FIELDS(LoginReq, QV_COUNTED_BYTES(m_nField1Length, m_Field1), QV_TEXT_BYTES(m_szField2),
                 QV_TEXT_BYTES(m_szField3), QV_TEXT_BYTES(m_szField4));
QV_RECORD_FIELDS(LoginResp, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_COUNTED_BYTES(m_nField3Length, m_Field3));
QV_RECORD_FIELDS(LoginList, QV_TEXT_BYTES(m_szField1));

QV_DEFINE_MESSAGE(LoginW_Request_Msg);
QV_DEFINE_MESSAGE(LoginW_Response_Msg);
QV_DEFINE_MESSAGE(LoginCookie_Request_Msg);
QV_DEFINE_MESSAGE(LoginCookie_Response_Msg);
QV_DEFINE_MESSAGE(UserID_Request_Msg);
QV_DEFINE_MESSAGE(UserID_Response_Msg);
