// Layouts of the Box_v2 records and the client record message classes.
#include "ombrixapi/operator/clientrecordmessages.h"

QV_RECORD_FIELDS(Box_v2Req, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nMode), QV_INT32(m_nField4),
                 QV_INT32(m_nBoxId), QV_WCHAR(m_szNewAccountNum), QV_WCHAR(m_szNewBoxSnum),
                 QV_WSTRING(m_sNewSystemIp), QV_INT32(m_nRegisterMinutes), QV_WSTRING(m_sPassword));
QV_RECORD_FIELDS(Box_v2Resp, QV_WCHAR(m_szBoxSnum), QV_WCHAR(m_szNewAccountNum), QV_WCHAR(m_szNewBoxSnum),
                 QV_WSTRING(m_sNewSystemIp), QV_INT32(m_nConfigValue));
QV_RECORD_FIELDS(Box_v2List, QV_WCHAR(m_szAccountNum), QV_INT32(m_nStatus), QV_INT32(m_nStatusDate),
                 QV_INT32(m_nConnectType), QV_INT32(m_nType), QV_FIXED_BYTES(m_Field6), QV_WCHAR(m_szBoxSnum),
                 QV_TEXT_BYTES(m_szIpPhone), QV_INT32(m_nServiceStartDate), QV_INT32(m_nServiceEndDate),
                 QV_INT32(m_nLocationId), QV_INT32(m_nBillingLocationId), QV_WCHAR(m_szContact),
                 QV_INT32(m_nBillingScale), QV_INT32(m_nSecondBillingScale), QV_INT32(m_nBillingScaleDue),
                 QV_WCHAR(m_szBillingScaleName), QV_WCHAR(m_szSecondScaleName), QV_INT32(m_nScaleEndDate),
                 QV_INT32(m_nFlags), QV_INT32(m_nConsolidation), QV_INT32(m_nCreditScale), QV_WSTRING(m_sDescription),
                 QV_INT32(m_nZekScaleId), QV_INT32(m_nExtGroupId), QV_INT32(m_nHasEncCookie), QV_INT32(m_nMultiple),
                 QV_INT32(m_nBoxId), QV_INT32(m_nAccountID));

QV_DEFINE_MESSAGE(Box_Request_Msg);
QV_DEFINE_MESSAGE(Box_Response_Msg);
QV_DEFINE_MESSAGE(Box_v2_Request_Msg);
QV_DEFINE_MESSAGE(Box_v2_Response_Msg);
