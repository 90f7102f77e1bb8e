// Layouts of the billing history records and their message classes.
#include "ombrixapi/records/tovhistoryrecords.h"

QV_RECORD_FIELDS(TovCustomerHistoryReq, QV_INT32(m_nLastId));
QV_RECORD_FIELDS(TovCustomerHistoryResp);
QV_RECORD_FIELDS(TovCustomerHistoryList, QV_INT32(m_nId), QV_INT32(m_nNewAccId), QV_WSTRING(m_sNewAccountNum),
                 QV_INT32(m_nOldAccId), QV_WSTRING(m_sOldAccountNum));
QV_RECORD_FIELDS(TovQvBoxHistoryReq, QV_INT32(m_nLastId));
QV_RECORD_FIELDS(TovQvBoxHistoryResp);
QV_RECORD_FIELDS(TovQvBoxHistoryList, QV_WSTRING(m_sNewBoxNum), QV_INT32(m_nNewBoxId), QV_WSTRING(m_sOldBoxNum),
                 QV_INT32(m_nOldBoxId), QV_INT32(m_nId));
QV_RECORD_FIELDS(TovSLAHistoryReq, QV_INT32(m_nLastIdxId));
QV_RECORD_FIELDS(TovSLAHistoryResp);
QV_RECORD_FIELDS(TovSLAHistoryList, QV_INT32(m_nIdxId), QV_INT32(m_nBoxId), QV_INT32(m_nFromDate),
                 QV_INT32(m_nToDate), QV_INT32(m_nQviErrors), QV_INT32(m_nSspErrors), QV_INT32(m_nMinutes),
                 QV_INT32(m_nMinCredit), QV_INT32(m_nStatus), QV_INT32(m_nReboot));
QV_RECORD_FIELDS(TovStorageHistoryReq, QV_INT32(m_nSinceTime));
QV_RECORD_FIELDS(TovStorageHistoryResp);
QV_RECORD_FIELDS(TovStorageHistoryList, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_INT32(m_nRecordTime),
                 QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dNativeSize),
                 QV_DOUBLE(m_dLocalProtSize), QV_DOUBLE(m_dLocalStoredSize), QV_DOUBLE(m_dLocalNativeSize));
QV_RECORD_FIELDS(TovStorageHistory_v2Req, QV_INT32(m_nSinceTime));
QV_RECORD_FIELDS(TovStorageHistory_v2Resp);
QV_RECORD_FIELDS(TovStorageHistory_v2List, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_INT32(m_nRecordTime),
                 QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dNativeSize),
                 QV_DOUBLE(m_dLocalProtSize), QV_DOUBLE(m_dLocalStoredSize), QV_DOUBLE(m_dLocalNativeSize),
                 QV_INT32(m_nVmRepCountUsed), QV_DOUBLE(m_dVmRepNativeSize));

QV_DEFINE_MESSAGE(TovCustomerHistory_Request_Msg);
QV_DEFINE_MESSAGE(TovCustomerHistory_Response_Msg);
QV_DEFINE_MESSAGE(TovQvBoxHistory_Request_Msg);
QV_DEFINE_MESSAGE(TovQvBoxHistory_Response_Msg);
QV_DEFINE_MESSAGE(TovSLAHistory_Request_Msg);
QV_DEFINE_MESSAGE(TovSLAHistory_Response_Msg);
QV_DEFINE_MESSAGE(TovStorageHistory_Request_Msg);
QV_DEFINE_MESSAGE(TovStorageHistory_Response_Msg);
QV_DEFINE_MESSAGE(TovStorageHistory_v2_Request_Msg);
QV_DEFINE_MESSAGE(TovStorageHistory_v2_Response_Msg);
