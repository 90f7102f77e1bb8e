// Layouts and message classes of the NOC detail messages.
#include "ombrixapi/operator/nocdetailmessages.h"

QV_RECORD_FIELDS(NOCCustomerDetailsReq, QV_INT32(m_lAccountID), QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(NOCCustomerDetailsResp);
QV_RECORD_FIELDS(NOCCustomerDetailsList, QV_INT32(m_lAccountID), QV_WCHAR(m_szAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sContact), QV_INT32(m_lStatus), QV_WSTRING(m_sEmailAddr),
                 QV_INT32(m_lFlag), QV_INT32(m_lExtGroupID), QV_INT32(m_lInterval));

QV_RECORD_FIELDS(NOCClientDetailsReq, QV_INT32(m_lAccountID), QV_WCHAR(m_szAccountNum), QV_INT32(m_lBoxID),
                 QV_WCHAR(m_szQvBoxNumber), QV_INT32(m_lReserved));
QV_RECORD_FIELDS(NOCClientDetailsResp);
QV_RECORD_FIELDS(NOCClientDetailsList, QV_INT32(m_lAccountID), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_INT32(m_lBoxID), QV_WSTRING(m_sQvBoxNumber),
                 QV_WSTRING(m_sDescription), QV_WSTRING(m_sContact), QV_INT32(m_lLocationID), QV_INT32(m_lFlags),
                 QV_INT32(m_lServiceStartDate), QV_INT32(m_lServiceEndDate), QV_INT32(m_lStatus),
                 QV_INT32(m_lCreationDate), QV_INT32(m_lExtGroupID), QV_WSTRING(m_sEmailAddr),
                 QV_INT32(m_lInterval), QV_INT32(m_lLimitToSystem), QV_INT32(m_lLimitToClient),
                 QV_INT32(m_lSchedIDToSystem), QV_INT32(m_lSchedIDToClient), QV_DOUBLE(m_dProtSize),
                 QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dZekProtSize),
                 QV_DOUBLE(m_dZekQvSize), QV_INT32(m_lTools), QV_DOUBLE(m_dLocalCapacity),
                 QV_INT32(m_lVuvLocalCnt), QV_INT32(m_lVuvRemoteCnt), QV_DOUBLE(m_dReserved));

QV_DEFINE_MESSAGE(NOCCustomerDetails_Request_Msg);
QV_DEFINE_MESSAGE(NOCCustomerDetails_Response_Msg);
QV_DEFINE_MESSAGE(NOCClientDetails_Request_Msg);
QV_DEFINE_MESSAGE(NOCClientDetails_Response_Msg);
