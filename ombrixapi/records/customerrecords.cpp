// Layouts of the customer, backup status, client settings, country and
// province records.
#include "ombrixapi/records/customerrecords.h"

QV_RECORD_FIELDS(ConfigurationReq, QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(ConfigurationResp);
QV_RECORD_FIELDS(ConfigurationList, QV_INT32(m_nBoxId), QV_INT32(m_nCheckValue), QV_FIXED_BYTES(m_Tools),
                 QV_INT32(m_nLocalType), QV_DOUBLE(m_dLocalCapacity), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_INT32(m_nLocalStandbyCount), QV_INT32(m_nRemoteStandbyCount), QV_DOUBLE(m_dField10),
                 QV_DOUBLE(m_dField11), QV_DOUBLE(m_dField12));

QV_RECORD_FIELDS(CountryReq, QV_WCHAR(m_szCountryCode));
QV_RECORD_FIELDS(CountryResp);
QV_RECORD_FIELDS(CountryList, QV_WCHAR(m_szCountryCode), QV_WCHAR(m_szCountryName));

QV_RECORD_FIELDS(ProvincesReq, QV_WCHAR(m_szProvinceCode), QV_WCHAR(m_szCountryCode));
QV_RECORD_FIELDS(ProvincesResp);
QV_RECORD_FIELDS(ProvincesList, QV_WCHAR(m_szProvinceCode), QV_WSTRING(m_sProvinceName), QV_WCHAR(m_szCountryCode));

QV_RECORD_FIELDS(CustomerBackupStatusReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSerial),
                 QV_INT32(m_nReferenceTime), QV_INT32(m_nField4), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(CustomerBackupStatusResp);
QV_RECORD_FIELDS(CustomerBackupStatusList, QV_INT32(m_nRowKind), QV_INT32(m_nStatusBits), QV_INT32(m_nBoxId),
                 QV_WCHAR(m_szBoxSerial), QV_WSTRING(m_sDescription), QV_TEXT_BYTES(m_szVersion),
                 QV_INT32(m_nBoxStatus), QV_INT32(m_nSetsState), QV_INT32(m_nAccountID), QV_WCHAR(m_szAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_INT32(m_nLastBackupTime), QV_INT32(m_nLastBackupCompletion),
                 QV_INT32(m_nLastBackupClientStop), QV_WSTRING(m_sSetName), QV_INT32(m_nSystemErrors),
                 QV_INT32(m_nSystemWarnings), QV_INT32(m_nClientErrors), QV_INT32(m_nClientWarnings));

QV_RECORD_FIELDS(CustomerReq, QV_WCHAR(m_szCompanyPattern), QV_WCHAR(m_szAccountNum), QV_INT32(m_nMode),
                 QV_INT32(m_nSalesGroupId), QV_INT32(m_nRepId), QV_WCHAR(m_szBoxSerial), QV_INT32(m_nAddonId),
                 QV_INT32(m_nToDate), QV_INT32(m_nFromDate), QV_INT32(m_nFromInvoices), QV_WSTRING(m_sExportDir));
QV_RECORD_FIELDS(CustomerResp, QV_INT32(m_nAccountID), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szField3));
QV_RECORD_FIELDS(CustomerList, QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSerial),
                 QV_INT32(m_nStatus), QV_WCHAR(m_szContact), QV_INT32(m_nRepId), QV_INT32(m_nAccountID),
                 QV_INT32(m_nLocationId), QV_WCHAR(m_szLocationName), QV_INT32(m_nStatusDate),
                 QV_WCHAR(m_szLocationEmail), QV_INT32(m_nBillingLocationId), QV_WCHAR(m_szBillingLocationName),
                 QV_INT32(m_nSlaScale), QV_INT32(m_nBillScale1), QV_WCHAR(m_szBillScale1Name),
                 QV_INT32(m_nBillScale2), QV_WCHAR(m_szBillScale2Name), QV_INT32(m_nBillExpire), QV_INT32(m_nFlag),
                 QV_WCHAR(m_szCustomerSid), QV_INT32(m_nArchiveScaleId), QV_INT32(m_nStorageGroupId),
                 QV_WCHAR(m_szBandwidthSchedule), QV_WSTRING(m_sHotfixDir));
