// Records of the operator's reports: the backup and restore session report
// (tables var_data and connection_log), the invoices of a range of billing
// plans (tables head_inv, bill_plan and addch_inv) and the monthly credit
// and commission report (table qv_credit).  Fields named by number carry
// what the report's handler puts there.  Message ids and versions come with
// the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- ReportBakRst: backup and restore sessions per client (the message:
// operator/mediabackupreportmessages.h) ----
struct ReportBakRstReq {
    std::string m_sClientOrAccount;  // the client or account number the report covers
    char m_szField2[153] = {};       // selector, up to 50 characters: "C" an account number, "B" a
                                     // client serial number, any other first character all clients
    int64_t m_nFromTime = 0;         // start of the period
    int64_t m_nToTime = 0;           // end of the period
    int32_t m_nReportKind = 0;       // negative: the provider's address alone, without sessions
    int32_t m_nField6 = 0;           // not read by the server
    static const ApiRecordLayout& Layout();
};
// The service provider's address.
struct ReportBakRstResp {
    char m_szCompanyName[153] = {};  // up to 50 characters
    char m_szAddress[186] = {};      // address lines; up to 61 characters
    char m_szCity[93] = {};          // up to 30 characters
    char m_szProvince[18] = {};      // province or state; up to 5 characters
    char m_szPostalCode[33] = {};    // up to 10 characters
    char m_szPhone[66] = {};         // up to 21 characters
    char m_szFax[66] = {};           // up to 21 characters
    int32_t m_nField8 = 0;
    char m_szEmail[153] = {};        // up to 50 characters
    char m_szCountryName[93] = {};   // up to 30 characters
    static const ApiRecordLayout& Layout();
};
// The session totals of one client (and day) in the period: backup
// sessions are session type 1, restores type 2; amounts are the sums of
// online_amount, qvdelta_amount and lib_amount in units of 1024 bytes.
struct ReportBakRstList {
    char m_szBoxSerial[153] = {};   // qvbox_snum; up to 50 characters
    int64_t m_nDay = 0;             // 00:00 local time of the sessions' day
    int64_t m_nMinutes = 0;         // the sessions' whole minutes, summed
    int64_t m_nSessions = 0;        // backup and restore sessions
    int64_t m_nBackupFiles = 0;
    double m_dRestoreFiles = 0;
    double m_dBackupAmount = 0;
    int64_t m_nBackups = 0;         // backup sessions
    double m_dRestores = 0;         // restore sessions
    double m_dRestoreAmount = 0;
    char m_szAccountNum[33] = {};   // qvbox.account_num; up to 10 characters
    int64_t m_nField12 = 0;         // 0
    static const ApiRecordLayout& Layout();
};

// ---- ReportBillingPlan: invoices with additional charges per billing plan ----
struct ReportBillingPlanReq {
    int64_t m_nToDate = 0;      // selects the invoices by the end of their period (to_date)
    int32_t m_nFirstPlan = 0;   // lowest billing plan number
    int32_t m_nLastPlan = 0;    // highest billing plan number
    static const ApiRecordLayout& Layout();
};
struct ReportBillingPlanResp {
    char m_szField1[153] = {};  // up to 50 characters
    char m_szField2[186] = {};  // up to 61 characters
    char m_szField3[93] = {};   // up to 30 characters
    char m_szField4[9] = {};    // up to 2 characters
    char m_szField5[33] = {};   // up to 10 characters
    char m_szField6[66] = {};   // up to 21 characters
    char m_szField7[66] = {};   // up to 21 characters
    char m_szField8[153] = {};  // up to 50 characters
    static const ApiRecordLayout& Layout();
};
// One invoice, ordered by customer company name and client number.
struct ReportBillingPlanList {
    int32_t m_nBillingPlan = 0;              // bl_billing_plan
    char m_szPlanCompanyName[153] = {};      // up to 50 characters
    char m_szPlanAddress1[93] = {};          // up to 30 characters
    char m_szPlanAddress2[93] = {};          // up to 30 characters
    char m_szPlanCity[93] = {};              // up to 30 characters
    char m_szPlanProvince[18] = {};          // province or state; up to 5 characters
    char m_szPlanPostalCode[33] = {};        // up to 10 characters
    char m_szBankAccount[63] = {};           // bl_bank_account; up to 20 characters
    double m_dGrandTotal = 0;                // grand_total
    char m_szCustomerCompanyName[153] = {};  // c_company_name; up to 50 characters
    int64_t m_nInvoiceNum = 0;               // invoice_num
    char m_szBankName[153] = {};             // bl_bank_name; up to 50 characters
    char m_szBoxSerial[93] = {};             // client number (b_qvbox_snum); up to 30 characters
    std::string m_sCurrency;                 // currency
    int64_t m_nCurrencyPos = 0;              // position of the currency sign (currency_pos)
    static const ApiRecordLayout& Layout();
};

// ---- ReportCredit: the monthly credit and commission report ----
struct ReportCreditReq {
    int64_t m_nTime = 0;  // a time in the month of the report
    static const ApiRecordLayout& Layout();
};
struct ReportCreditResp {
    static const ApiRecordLayout& Layout();
};
// The one item of the report: the provider's address, the month's counts
// and sums of invoices, charges and commissions (fields 9 to 24), and the
// month's credit row.
struct ReportCreditList {
    char m_szCompanyName[153] = {};  // the provider's; up to 50 characters
    char m_szAddress[186] = {};      // address lines; up to 61 characters
    char m_szCity[93] = {};          // up to 30 characters
    char m_szProvince[18] = {};      // province or state; up to 5 characters
    char m_szPostalCode[33] = {};    // up to 10 characters
    char m_szPhone[66] = {};         // up to 21 characters
    char m_szFax[66] = {};           // up to 21 characters
    int32_t m_nField8 = 0;           // 0
    int64_t m_nField9 = 0;
    int64_t m_nField10 = 0;
    int64_t m_nField11 = 0;
    int64_t m_nField12 = 0;
    int64_t m_nField13 = 0;
    int64_t m_nField14 = 0;
    int64_t m_nField15 = 0;
    int64_t m_nField16 = 0;
    int64_t m_nField17 = 0;
    int64_t m_nField18 = 0;
    int64_t m_nField19 = 0;
    int64_t m_nField20 = 0;
    double m_dField21 = 0;
    double m_dField22 = 0;
    double m_dField23 = 0;
    double m_dField24 = 0;
    int64_t m_nTime = 0;             // the time given in the request
    int64_t m_nField26 = 0;
    int64_t m_nField27 = 0;
    int64_t m_nField28 = 0;
    int64_t m_nField29 = 0;
    int64_t m_nField30 = 0;
    int64_t m_nField31 = 0;
    char m_szComputerName[63] = {};  // the server's COMPUTER_NAME; up to 20 characters
    char m_szEmail[153] = {};        // the provider's; up to 50 characters
    int32_t m_nField34 = 0;          // 0
    int32_t m_nField35 = 0;          // 0
    char m_szField36[17] = {};       // up to 16 bytes; empty
    float m_fField37 = 0;
    float m_fField38 = 0;
    int64_t m_nField39 = 0;
    int64_t m_nField40 = 0;
    int64_t m_nField41 = 0;
    float m_fField42 = 0;            // 0
    int64_t m_nCreationTime = 0;     // CREATION_DATE of the credit row, or now for live figures
    int32_t m_nField44 = 0;
    std::string m_sCurrency;         // currency
    int64_t m_nCurrencyPos = 0;      // position of the currency sign (currency_pos)
    char m_szCountryName[93] = {};   // the provider's; up to 30 characters
    static const ApiRecordLayout& Layout();
};
