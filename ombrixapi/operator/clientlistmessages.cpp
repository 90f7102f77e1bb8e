// Layouts and message classes of the client and customer lists.
#include "ombrixapi/operator/clientlistmessages.h"

QV_RECORD_FIELDS(BoxExtraInfoReq, QV_INT32(m_nListKind), QV_INT32(m_nMonth), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szBoxSerial));
QV_RECORD_FIELDS(BoxExtraInfoResp);
QV_RECORD_FIELDS(BoxExtraInfoList, QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxSerial), QV_INT32(m_nAccountId),
                 QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szCompanyName), QV_WSTRING(m_sDescription),
                 QV_WCHAR(m_szLocationName), QV_WCHAR(m_szComputerName), QV_WSTRING(m_sLocationEmail),
                 QV_INT32(m_nHistoryInterval), QV_INT32(m_nLimitToSystem), QV_INT32(m_nLimitToClient),
                 QV_INT32(m_nScheduleToSystem), QV_INT32(m_nScheduleToClient));
QV_RECORD_FIELDS(GlobalListCustomerReq);
QV_RECORD_FIELDS(GlobalListCustomerResp);
QV_RECORD_FIELDS(GlobalListCustomerList, QV_WCHAR(m_szBoxSerial), QV_WCHAR(m_szCompanyName),
                 QV_WCHAR(m_szAccountNum), QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredSize),
                 QV_DOUBLE(m_dNativeSize), QV_INT32(m_nCreationDate), QV_INT32(m_nStatus), QV_INT32(m_nFlags));

QV_DEFINE_MESSAGE(BoxExtraInfo_Request_Msg);
QV_DEFINE_MESSAGE(BoxExtraInfo_Response_Msg);
QV_DEFINE_MESSAGE(GlobalListCustomer_Request_Msg);
QV_DEFINE_MESSAGE(GlobalListCustomer_Response_Msg);
