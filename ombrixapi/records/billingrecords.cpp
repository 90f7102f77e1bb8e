// Layouts of the billing scale, plan and limit records.
#include "ombrixapi/records/billingrecords.h"

QV_RECORD_FIELDS(AdditionalChargesReportReq, QV_INT32(m_nStartDate), QV_INT32(m_nEndDate), QV_WCHAR(m_szBoxSnum),
                 QV_WCHAR(m_szAccountNum), QV_INT32(m_nGroupId), QV_INT32(m_nField6));
QV_RECORD_FIELDS(AdditionalChargesReportResp);
QV_RECORD_FIELDS(AdditionalChargesReportList, QV_WCHAR(m_szGroupCompanyName), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szCustomerCompanyName), QV_WCHAR(m_szBoxSnum), QV_DOUBLE(m_dAmount), QV_INT32(m_nField6));

QV_RECORD_FIELDS(BandwidthReq, QV_INT32(m_nCustId), QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(BandwidthResp);
QV_RECORD_FIELDS(BandwidthList, QV_INT32(m_nCustId), QV_INT32(m_nBoxId), QV_INT32(m_nLimitToSystem),
                 QV_INT32(m_nLimitToClient), QV_INT32(m_nSchedIdToSystem), QV_INT32(m_nSchedIdToClient));

QV_RECORD_FIELDS(BillingOptionsReq, QV_INT32(m_nNewScale), QV_INT32(m_nScaleId), QV_INT32(m_nFromDate));
QV_RECORD_FIELDS(BillingOptionsResp);
QV_RECORD_FIELDS(BillingOptionsList, QV_INT32(m_nMaxAmount), QV_DOUBLE(m_dBasePrice), QV_DOUBLE(m_dExtraPrice),
                 QV_INT32(m_nScaleId), QV_INT32(m_nOldMaxAmount), QV_INT32(m_nFromDate), QV_INT32(m_nExtraPriceUnit));

QV_RECORD_FIELDS(BillingParametersReq);
QV_RECORD_FIELDS(BillingParametersResp, QV_WSTRING(m_sCurrency), QV_INT32(m_nCurrencyPos));
QV_RECORD_FIELDS(BillingParametersList, QV_INT32(m_nInvoiceMethod), QV_INT32(m_nMaxAmount), QV_DOUBLE(m_dBasePrice),
                 QV_DOUBLE(m_dExtraPrice), QV_INT32(m_nExtraPriceUnit));

QV_RECORD_FIELDS(BillingPlanReq);
QV_RECORD_FIELDS(BillingPlanResp);
QV_RECORD_FIELDS(BillingPlanList, QV_INT32(m_nPlanNum), QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAddr1),
                 QV_WCHAR(m_szAddr2), QV_WCHAR(m_szCity), QV_WCHAR(m_szProvState), QV_WCHAR(m_szPostalZip),
                 QV_WCHAR(m_szCountry), QV_WCHAR(m_szPhone), QV_WCHAR(m_szFax), QV_WCHAR(m_szContact),
                 QV_WCHAR(m_szPlanName));

QV_RECORD_FIELDS(BillingScaleReq, QV_INT32(m_nReferenceDate), QV_INT32(m_nSelection), QV_INT32(m_nScaleId));
QV_RECORD_FIELDS(BillingScaleResp);
QV_RECORD_FIELDS(BillingScaleList, QV_INT32(m_nScaleId), QV_INT32(m_nFromDate), QV_INT32(m_nToDate), QV_WCHAR(m_szName),
                 QV_INT32(m_nInvoiceMethod), QV_INT32(m_nCalculateMethod));

QV_DEFINE_MESSAGE(BillingParameters_Request_Msg);
QV_DEFINE_MESSAGE(BillingParameters_Response_Msg);
