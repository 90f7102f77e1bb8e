// Layouts of the sales group and representative records.
#include "ombrixapi/records/salesrecords.h"

QV_RECORD_FIELDS(SaleGroupReq, QV_INT32(m_nGroupId));
QV_RECORD_FIELDS(SaleGroupResp, QV_INT32(m_nGroupId), QV_WCHAR(m_szField2));
QV_RECORD_FIELDS(SaleGroupList, QV_INT32(m_nGroupId), QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAddress1),
                 QV_WCHAR(m_szAddress2), QV_WCHAR(m_szCity), QV_WCHAR(m_szProvince), QV_WCHAR(m_szPostalCode),
                 QV_WCHAR(m_szCountry), QV_WCHAR(m_szPhone), QV_WCHAR(m_szFax), QV_WCHAR(m_szContact),
                 QV_INT32(m_nType), QV_WCHAR(m_szEmail), QV_INT32(m_nScaleId), QV_INT32(m_nFlags),
                 QV_WCHAR(m_szWebSid), QV_WCHAR(m_szBranding), QV_WCHAR(m_szBrandingDescription));

QV_RECORD_FIELDS(SalesGroupsReportReq, QV_INT32(m_nDate), QV_INT32(m_nGroupId));
QV_RECORD_FIELDS(SalesGroupsReportResp, QV_WCHAR(m_szField1), QV_WCHAR(m_szField2), QV_WCHAR(m_szField3),
                 QV_WCHAR(m_szField4), QV_WCHAR(m_szField5), QV_WCHAR(m_szField6), QV_WCHAR(m_szField7),
                 QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAddress1), QV_WCHAR(m_szAddress2), QV_WCHAR(m_szCity),
                 QV_WCHAR(m_szProvince), QV_WCHAR(m_szPostalCode), QV_WCHAR(m_szPhone), QV_DOUBLE(m_dCommission),
                 QV_INT32(m_nCommissionType), QV_WCHAR(m_szEmail), QV_WCHAR(m_szField18), QV_INT32(m_nField19),
                 QV_WCHAR(m_szCountryName));
QV_RECORD_FIELDS(SalesGroupsReportList, QV_WCHAR(m_szSalesRepName), QV_DOUBLE(m_dSubtotal), QV_WCHAR(m_szBoxSnum),
                 QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szCustomerCompanyName), QV_WSTRING(m_sCurrency),
                 QV_INT32(m_nCurrencyPos), QV_INT32(m_nConsolidation), QV_INT32(m_nInvoiceNum),
                 QV_WCHAR(m_szLocationName));

QV_RECORD_FIELDS(SalesRepReq, QV_INT32(m_nRepId), QV_INT32(m_nGroupId));
QV_RECORD_FIELDS(SalesRepResp, QV_INT32(m_nField1));
QV_RECORD_FIELDS(SalesRepList, QV_WCHAR(m_szName), QV_INT32(m_nRepId), QV_INT32(m_nGroupId),
                 QV_WCHAR(m_szGroupCompanyName), QV_INT32(m_nSalesFlag));
