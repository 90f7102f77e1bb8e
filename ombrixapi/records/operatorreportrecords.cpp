// Layouts of the operator's report records.
#include "ombrixapi/records/operatorreportrecords.h"

QV_RECORD_FIELDS(ReportBakRstReq, QV_WSTRING(m_sClientOrAccount), QV_WCHAR(m_szField2), QV_INT32(m_nFromTime),
                 QV_INT32(m_nToTime), QV_INT32(m_nReportKind), QV_INT32(m_nField6));
QV_RECORD_FIELDS(ReportBakRstResp, QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAddress), QV_WCHAR(m_szCity),
                 QV_WCHAR(m_szProvince), QV_WCHAR(m_szPostalCode), QV_WCHAR(m_szPhone), QV_WCHAR(m_szFax),
                 QV_INT32(m_nField8), QV_WCHAR(m_szEmail), QV_WCHAR(m_szCountryName));
QV_RECORD_FIELDS(ReportBakRstList, QV_WCHAR(m_szBoxSerial), QV_INT32(m_nDay), QV_INT32(m_nMinutes),
                 QV_INT32(m_nSessions), QV_INT32(m_nBackupFiles), QV_DOUBLE(m_dRestoreFiles),
                 QV_DOUBLE(m_dBackupAmount), QV_INT32(m_nBackups), QV_DOUBLE(m_dRestores),
                 QV_DOUBLE(m_dRestoreAmount), QV_WCHAR(m_szAccountNum), QV_INT32(m_nField12));

QV_RECORD_FIELDS(ReportBillingPlanReq, QV_INT32(m_nToDate), QV_INT32(m_nFirstPlan), QV_INT32(m_nLastPlan));
QV_RECORD_FIELDS(ReportBillingPlanResp, QV_WCHAR(m_szField1), QV_WCHAR(m_szField2), QV_WCHAR(m_szField3),
                 QV_WCHAR(m_szField4), QV_WCHAR(m_szField5), QV_WCHAR(m_szField6), QV_WCHAR(m_szField7),
                 QV_WCHAR(m_szField8));
QV_RECORD_FIELDS(ReportBillingPlanList, QV_INT32(m_nBillingPlan), QV_WCHAR(m_szPlanCompanyName),
                 QV_WCHAR(m_szPlanAddress1), QV_WCHAR(m_szPlanAddress2), QV_WCHAR(m_szPlanCity),
                 QV_WCHAR(m_szPlanProvince), QV_WCHAR(m_szPlanPostalCode), QV_WCHAR(m_szBankAccount),
                 QV_DOUBLE(m_dGrandTotal), QV_WCHAR(m_szCustomerCompanyName), QV_INT32(m_nInvoiceNum),
                 QV_WCHAR(m_szBankName), QV_WCHAR(m_szBoxSerial), QV_WSTRING(m_sCurrency), QV_INT32(m_nCurrencyPos));

QV_RECORD_FIELDS(ReportCreditReq, QV_INT32(m_nTime));
QV_RECORD_FIELDS(ReportCreditResp);
QV_RECORD_FIELDS(ReportCreditList, QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAddress), QV_WCHAR(m_szCity),
                 QV_WCHAR(m_szProvince), QV_WCHAR(m_szPostalCode), QV_WCHAR(m_szPhone), QV_WCHAR(m_szFax),
                 QV_INT32(m_nField8), QV_INT32(m_nField9), QV_INT32(m_nField10), QV_INT32(m_nField11),
                 QV_INT32(m_nField12), QV_INT32(m_nField13), QV_INT32(m_nField14), QV_INT32(m_nField15),
                 QV_INT32(m_nField16), QV_INT32(m_nField17), QV_INT32(m_nField18), QV_INT32(m_nField19),
                 QV_INT32(m_nField20), QV_DOUBLE(m_dField21), QV_DOUBLE(m_dField22), QV_DOUBLE(m_dField23),
                 QV_DOUBLE(m_dField24), QV_INT32(m_nTime), QV_INT32(m_nField26), QV_INT32(m_nField27),
                 QV_INT32(m_nField28), QV_INT32(m_nField29), QV_INT32(m_nField30), QV_INT32(m_nField31),
                 QV_WCHAR(m_szComputerName), QV_WCHAR(m_szEmail), QV_INT32(m_nField34), QV_INT32(m_nField35),
                 QV_TEXT_BYTES(m_szField36), QV_FLOAT(m_fField37), QV_FLOAT(m_fField38), QV_INT32(m_nField39),
                 QV_INT32(m_nField40), QV_INT32(m_nField41), QV_FLOAT(m_fField42), QV_INT32(m_nCreationTime),
                 QV_INT32(m_nField44), QV_WSTRING(m_sCurrency), QV_INT32(m_nCurrencyPos), QV_WCHAR(m_szCountryName));
