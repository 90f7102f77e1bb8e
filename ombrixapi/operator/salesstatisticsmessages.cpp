// Layouts and message classes of the customer, client and backup-set
// listings.
#include "ombrixapi/operator/salesstatisticsmessages.h"

QV_RECORD_FIELDS(CustomerSalesGroupReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nGroupId));
QV_RECORD_FIELDS(CustomerSalesGroupResp);
QV_RECORD_FIELDS(CustomerSalesGroupList, QV_INT32(m_nAccountId), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szCompanyName), QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxSnum), QV_WSTRING(m_sDescription),
                 QV_INT32(m_nStatus), QV_INT32(m_nGroupId), QV_WCHAR(m_szGroupCompanyName), QV_INT32(m_nRepId),
                 QV_WCHAR(m_szRepName));

QV_RECORD_FIELDS(ClientStatisticsReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nReqId),
                 QV_INT32(m_nRefreshZekSizes), QV_INT32(m_nReserved));
QV_RECORD_FIELDS(ClientStatisticsResp);
QV_RECORD_FIELDS(ClientStatisticsList, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nReqId),
                 QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dProtAvg), QV_DOUBLE(m_dProtMax), QV_DOUBLE(m_dQvSize),
                 QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dQvAvg), QV_DOUBLE(m_dQvMax), QV_DOUBLE(m_dNativeSize),
                 QV_DOUBLE(m_dNativeAvg), QV_DOUBLE(m_dNativeMax), QV_DOUBLE(m_dZekProtSize),
                 QV_DOUBLE(m_dZekProtSizeAvg), QV_DOUBLE(m_dZekProtSizeMax), QV_DOUBLE(m_dZekQvSize),
                 QV_DOUBLE(m_dZekQvSizeAvg), QV_DOUBLE(m_dZekQvSizeMax), QV_INT32(m_nLastBkupTime),
                 QV_INT32(m_nSetId));

QV_RECORD_FIELDS(ClientBackupSetsReq, QV_WCHAR(m_szBoxSnum), QV_INT32(m_nReqId), QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(ClientBackupSetsResp);
QV_RECORD_FIELDS(ClientBackupSetsList, QV_INT32(m_nSetId), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nReqId),
                 QV_WSTRING(m_sSetName), QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dNativeSize),
                 QV_INT32(m_nSetType), QV_DOUBLE(m_dZekProtSize), QV_DOUBLE(m_dZekQvSize));

QV_DEFINE_MESSAGE(CustomerSalesGroup_Request_Msg);
QV_DEFINE_MESSAGE(CustomerSalesGroup_Response_Msg);
QV_DEFINE_MESSAGE(ClientStatistics_Request_Msg);
QV_DEFINE_MESSAGE(ClientStatistics_Response_Msg);
QV_DEFINE_MESSAGE(ClientBackupSets_Request_Msg);
QV_DEFINE_MESSAGE(ClientBackupSets_Response_Msg);
