// Layouts of the stored invoice records.
#include "ombrixapi/records/invoicerecords.h"

QV_RECORD_FIELDS(ReportInvoiceReq, QV_INT32(m_nPeriodDate), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum),
                 QV_INT32(m_nFromDate), QV_INT32(m_nToDate));
QV_RECORD_FIELDS(ReportInvoiceResp, QV_INT32(m_nInvoiceNum), QV_INT32(m_nToDate), QV_INT32(m_nFromDate),
                 QV_INT32(m_nDueDate), QV_WCHAR(m_szProviderCompanyName), QV_WCHAR(m_szProviderAddress),
                 QV_WCHAR(m_szProviderCity), QV_WCHAR(m_szProviderProvince), QV_WCHAR(m_szProviderPostalCode),
                 QV_WCHAR(m_szProviderPhone), QV_WCHAR(m_szProviderFax), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szPoNum), QV_WCHAR(m_szBillingContact), QV_WCHAR(m_szCustomerCompanyName),
                 QV_WCHAR(m_szBillingAddress1), QV_WCHAR(m_szBillingCity), QV_WCHAR(m_szBillingProvince),
                 QV_WCHAR(m_szBillingPostalCode), QV_WCHAR(m_szBillingPhone), QV_INT32(m_nBillingPlan),
                 QV_WCHAR(m_szBankAccount), QV_INT32(m_nExpDate), QV_WCHAR(m_szBoxSnum),
                 QV_WCHAR(m_szSalesGroupName), QV_WCHAR(m_szSalesRepName), QV_DOUBLE(m_dTax1), QV_DOUBLE(m_dTax2),
                 QV_INT32(m_nPreviousOnline), QV_INT32(m_nTimeMinutes), QV_INT32(m_nOnline),
                 QV_INT32(m_nPreviousTimeMinutes), QV_WCHAR(m_szBillingAddress2), QV_WCHAR(m_szLocationAddress1),
                 QV_WCHAR(m_szLocationAddress2), QV_WCHAR(m_szLocationCity), QV_WCHAR(m_szLocationProvince),
                 QV_WCHAR(m_szLocationPostalCode), QV_WCHAR(m_szLocationCountry), QV_WCHAR(m_szLocationPhone),
                 QV_WCHAR(m_szLocationFax), QV_WCHAR(m_szTax1Exemption), QV_WCHAR(m_szTax2Exemption),
                 QV_WSTRING(m_sErrorDescription), QV_WCHAR(m_szScaleName), QV_INT32(m_nScaleToDate),
                 QV_INT32(m_nScaleInvMethod), QV_WCHAR(m_szProviderEmail), QV_WCHAR(m_szLocationEmail),
                 QV_INT32(m_nConsolidation), QV_WCHAR(m_szLocationName), QV_WCHAR(m_szCurrency),
                 QV_INT32(m_nCurrencyPos), QV_WCHAR(m_szCountryName), QV_INT32(m_nScaleCalMethod),
                 QV_INT32(m_nAmountUnit), QV_WSTRING(m_sArchiveScaleName), QV_INT32(m_nArchiveScaleInvMethod),
                 QV_INT32(m_nArchiveScaleCalMethod), QV_DOUBLE(m_dPreviousArchivedSize), QV_DOUBLE(m_dArchivedSize),
                 QV_DOUBLE(m_dSubtotal), QV_DOUBLE(m_dTax1Amount), QV_DOUBLE(m_dTax2Amount),
                 QV_DOUBLE(m_dGrandTotal), QV_INT32(m_nEvaluation));
QV_RECORD_FIELDS(ReportInvoiceList, QV_DOUBLE(m_dQuantity), QV_WCHAR(m_szServiceName), QV_DOUBLE(m_dPrice),
                 QV_DOUBLE(m_dAmount));
