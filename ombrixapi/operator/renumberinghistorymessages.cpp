// Layouts and message classes of the renumbering history messages.
#include "ombrixapi/operator/renumberinghistorymessages.h"

QV_RECORD_FIELDS(BoxHistoryListReq, QV_INT32(m_nId));
QV_RECORD_FIELDS(BoxHistoryListResp);
QV_RECORD_FIELDS(BoxHistoryListList, QV_INT32(m_nId), QV_WCHAR(m_szNewBoxNum), QV_WSTRING(m_sOldBoxNum),
                 QV_INT32(m_nAddDate));
QV_RECORD_FIELDS(CustomerHistoryListReq, QV_INT32(m_nId));
QV_RECORD_FIELDS(CustomerHistoryListResp);
QV_RECORD_FIELDS(CustomerHistoryListList, QV_INT32(m_nId), QV_INT32(m_nNewAccId), QV_TEXT_BYTES(m_szNewAccountNum),
                 QV_INT32(m_nOldAccId), QV_WSTRING(m_sOldAccountNum), QV_INT32(m_nAddDate));

QV_DEFINE_MESSAGE(BoxHistoryList_Request_Msg);
QV_DEFINE_MESSAGE(BoxHistoryList_Response_Msg);
QV_DEFINE_MESSAGE(CustomerHistoryList_Request_Msg);
QV_DEFINE_MESSAGE(CustomerHistoryList_Response_Msg);
