// Layouts of the location, sales-link and name-list records.
#include "ombrixapi/records/locationrecords.h"

QV_RECORD_FIELDS(GetNameReq);
QV_RECORD_FIELDS(GetNameResp);
QV_RECORD_FIELDS(GetNameList, QV_INT32(m_nNumber), QV_WCHAR(m_szName));

QV_RECORD_FIELDS(GetSalesInfoReq, QV_WCHAR(m_szAccountNum), QV_INT32(m_nAccountID), QV_INT32(m_nClientID),
                 QV_WCHAR(m_szBoxSnum));
QV_RECORD_FIELDS(GetSalesInfoResp, QV_INT32(m_nRepId), QV_INT32(m_nGroupId), QV_WCHAR(m_szRepName),
                 QV_WCHAR(m_szGroupCompany));
QV_RECORD_FIELDS(GetSalesInfoList);

QV_RECORD_FIELDS(GroupCommissionReq, QV_INT32(m_nModify), QV_INT32(m_nDate));
QV_RECORD_FIELDS(GroupCommissionResp);
QV_RECORD_FIELDS(GroupCommissionList, QV_WCHAR(m_szCompany), QV_INT32(m_nEffectiveDate), QV_DOUBLE(m_dCommission),
                 QV_INT32(m_nGroupId), QV_INT32(m_nType));

QV_RECORD_FIELDS(LocationBillingReq, QV_INT32(m_nId));
QV_RECORD_FIELDS(LocationBillingResp, QV_INT32(m_nId));
QV_RECORD_FIELDS(LocationBillingList, QV_INT32(m_nId), QV_WCHAR(m_szPoNum), QV_INT32(m_nBillingPlan),
                 QV_WCHAR(m_szBankName), QV_WCHAR(m_szBankAccount), QV_INT32(m_nExpDate), QV_WCHAR(m_szBankAddr),
                 QV_INT32(m_nTax2), QV_INT32(m_nTax1), QV_WCHAR(m_szTax2Exemp), QV_WCHAR(m_szTax1Exemp),
                 QV_WCHAR(m_szContact), QV_INT32(m_nBillOn), QV_INT32(m_nCreationMode));

QV_RECORD_FIELDS(LocationReq, QV_INT32(m_nId), QV_WCHAR(m_szField2), QV_INT32(m_nField3));
QV_RECORD_FIELDS(LocationResp, QV_INT32(m_nField1));
QV_RECORD_FIELDS(LocationList, QV_INT32(m_nId), QV_INT32(m_nLocationBillingId), QV_WCHAR(m_szName),
                 QV_WCHAR(m_szAddr1), QV_WCHAR(m_szAddr2), QV_WCHAR(m_szCity), QV_WCHAR(m_szProvState),
                 QV_WCHAR(m_szPostalZip), QV_WCHAR(m_szCountry), QV_WCHAR(m_szPhone), QV_WCHAR(m_szFax),
                 QV_WCHAR(m_szCompany), QV_WCHAR(m_szField13), QV_INT32(m_nField14), QV_WCHAR(m_szEmailAddr));
