// Layouts of the operator's browsing records and the tree-refresh notice.
#include "ombrixapi/records/operatorviewrecords.h"

QV_RECORD_FIELDS(QvLibsReq, QV_INT32(m_nClientID), QV_INT32(m_nAccountID), QV_INT32(m_nMaxItems),
                 QV_INT32(m_nSortOrder), QV_INT32(m_nKind), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum));
QV_RECORD_FIELDS(QvLibsResp);
QV_RECORD_FIELDS(QvLibsList, QV_DOUBLE(m_dFileSize), QV_DOUBLE(m_dStoredSizeOrUsers), QV_INT32(m_nField3),
                 QV_INT32(m_nFileCount), QV_INT32(m_nClientID), QV_INT32(m_nField6), QV_WCHAR(m_szCompany),
                 QV_WCHAR(m_szBoxSnum), QV_INT32(m_nField9), QV_INT32(m_nField10), QV_INT32(m_nPubDate),
                 QV_INT32(m_nStatus), QV_WCHAR(m_szAccountNum));

QV_RECORD_FIELDS(QvTreeReq, QV_INT32(m_nCommand), QV_WSTRING(m_sText), QV_INT32(m_nAccountID), QV_INT32(m_nBoxId),
                 QV_WCHAR(m_szBoxNumber), QV_INT32(m_nNodeId), QV_INT32(m_nSetId));
QV_RECORD_FIELDS(QvTreeResp, QV_INT32(m_nValue), QV_WSTRING(m_sText));
QV_RECORD_FIELDS(QvTreeList, QV_INT32(m_nAccountID), QV_INT32(m_nCustomerStatus), QV_INT32(m_nClientStatus),
                 QV_INT32(m_nClientFlags), QV_WSTRING(m_sCompany), QV_WSTRING(m_sBoxSnum), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sDescription), QV_WCHAR(m_szField9), QV_INT32(m_nClientID),
                 QV_COUNTED_BYTES(m_nField11Length, m_Field11), QV_INT32(m_nClientType));

QV_RECORD_FIELDS(EventListReq, QV_WCHAR(m_szUserId), QV_INT32(m_nType), QV_INT32(m_nCategory),
                 QV_INT32(m_nExtraNumber), QV_INT32(m_nFromTime), QV_INT32(m_nToTime), QV_INT32(m_nErrorNumber),
                 QV_INT32(m_nMaxItems), QV_WSTRING(m_sSkipErrors), QV_WCHAR(m_szExtraText), QV_INT32(m_nField11));
QV_RECORD_FIELDS(EventListResp, QV_INT32(m_nCount));
QV_RECORD_FIELDS(EventListList, QV_INT32(m_nTime), QV_WCHAR(m_szUserId), QV_INT32(m_nType), QV_INT32(m_nCategory),
                 QV_INT32(m_nErrorNumber), QV_INT32(m_nExtraNumber), QV_WCHAR(m_szExtraText), QV_WSTRING(m_sText),
                 QV_INT32(m_nField9), QV_INT32(m_nField10));

QV_RECORD_FIELDS(FileListGuiOnlyReq, QV_WCHAR(m_szPath), QV_INT32(m_nOption), QV_INT32(m_nKind), QV_INT32(m_nField4),
                 QV_INT32(m_nField5));
QV_RECORD_FIELDS(FileListGuiOnlyResp, QV_INT32(m_nField1));
QV_RECORD_FIELDS(FileListGuiOnlyList, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_DOUBLE(m_dField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_WSTRING(m_sName), QV_INT32(m_nField9), QV_DOUBLE(m_dField10), QV_DOUBLE(m_dField11),
                 QV_INT32(m_nField12), QV_INT32(m_nField13), QV_INT32(m_nField14));

QV_RECORD_FIELDS(TreeRefreshReq, QV_INT32(m_nKind), QV_INT32(m_nFirstNumber), QV_WCHAR(m_szFirstText),
                 QV_INT32(m_nSecondNumber), QV_WCHAR(m_szSecondText));
QV_RECORD_FIELDS(TreeRefreshResp);
QV_RECORD_FIELDS(TreeRefreshList);

QV_DEFINE_MESSAGE(QvTree_Request_Msg);
QV_DEFINE_MESSAGE(QvTree_Response_Msg);
QV_DEFINE_MESSAGE(TreeRefresh_Request_Msg);
QV_DEFINE_MESSAGE(TreeRefresh_Response_Msg);
