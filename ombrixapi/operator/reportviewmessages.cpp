// Layouts and message classes of the report-view and local-capacity messages.
#include "ombrixapi/operator/reportviewmessages.h"

QV_RECORD_FIELDS(ReportViewReq);
QV_RECORD_FIELDS(ReportViewResp);
QV_RECORD_FIELDS(ReportViewList, QV_INT32(m_nViewId), QV_WSTRING(m_sName), QV_WSTRING(m_sExtra));

QV_RECORD_FIELDS(ReportViewColumnReq, QV_INT32(m_nViewId));
QV_RECORD_FIELDS(ReportViewColumnResp);
QV_RECORD_FIELDS(ReportViewColumnList, QV_INT32(m_nViewId), QV_INT32(m_nColumnId), QV_WSTRING(m_sName),
                 QV_WSTRING(m_sTableName), QV_WSTRING(m_sDefine), QV_WSTRING(m_sDescription), QV_WCHAR(m_szType),
                 QV_INT32(m_nSortable), QV_INT32(m_nFilter));

QV_RECORD_FIELDS(ReportViewDataReq, QV_INT32(m_nViewId), QV_WSTRING(m_sFilter), QV_WCHAR(m_szFormat),
                 QV_WSTRING(m_sColumns), QV_WSTRING(m_sSortColumns), QV_INT32(m_nMaxRows),
                 QV_WSTRING(m_sComputerName), QV_WSTRING(m_sBrandingFile));
QV_RECORD_FIELDS(ReportViewDataResp, QV_INT32(m_nRowCount));
QV_RECORD_FIELDS(ReportViewDataList, QV_WSTRING(m_sText), QV_INT32(m_nRowEnd));

QV_RECORD_FIELDS(ReportLocalCapacityReq, QV_INT32(m_nSortOrder), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSerial));
QV_RECORD_FIELDS(ReportLocalCapacityResp, QV_DOUBLE(m_dReserved1), QV_DOUBLE(m_dReserved2));
QV_RECORD_FIELDS(ReportLocalCapacityList, QV_WSTRING(m_sBoxSerial), QV_WCHAR(m_szAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_INT32(m_nLocalRenew), QV_INT32(m_nLocalType),
                 QV_DOUBLE(m_dLocalCapacity), QV_DOUBLE(m_dLocalUsed));

QV_DEFINE_MESSAGE(ReportView_Request_Msg);
QV_DEFINE_MESSAGE(ReportView_Response_Msg);
QV_DEFINE_MESSAGE(ReportViewColumn_Request_Msg);
QV_DEFINE_MESSAGE(ReportViewColumn_Response_Msg);
QV_DEFINE_MESSAGE(ReportViewData_Request_Msg);
QV_DEFINE_MESSAGE(ReportViewData_Response_Msg);
QV_DEFINE_MESSAGE(ReportLocalCapacity_Request_Msg);
QV_DEFINE_MESSAGE(ReportLocalCapacity_Response_Msg);
