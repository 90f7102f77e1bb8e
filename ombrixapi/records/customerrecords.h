// Records of customers and their clients: the customers (table customer),
// the backup status report of customers, clients and backup sets, the tools
// and local-only storage settings enabled for clients (table clients_tools),
// and the countries and provinces of addresses (tables countries and
// provinces).  Message ids and versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- Configuration: tools and local-only storage settings of clients ----
struct ConfigurationReq {
    int64_t m_nBoxId = 0;  // the client whose settings are wanted
    static const ApiRecordLayout& Layout();
};
struct ConfigurationResp {
    static const ApiRecordLayout& Layout();
};
// One client.  The handlers that keep clients_tools make and verify the
// protected form of the tools and the check value; the record only carries
// them.
struct ConfigurationList {
    int64_t m_nBoxId = 0;
    int32_t m_nCheckValue = 0;          // compared with the stored tools before a change
    char m_Tools[6] = {};               // the enabled tools, in their protected form
    int64_t m_nLocalType = 0;           // local_type; 1 when not set
    double m_dLocalCapacity = 0;        // local_capacity; 0 when not set
    int64_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    int64_t m_nLocalStandbyCount = 0;   // vuv_local_cnt
    int64_t m_nRemoteStandbyCount = 0;  // vuv_remote_cnt
    double m_dField10 = 0;
    double m_dField11 = 0;
    double m_dField12 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- Country: the countries (table countries) ----
struct CountryReq {
    char m_szCountryCode[12] = {};  // up to 3 characters
    static const ApiRecordLayout& Layout();
};
struct CountryResp {
    static const ApiRecordLayout& Layout();
};
struct CountryList {
    char m_szCountryCode[12] = {};  // up to 3 characters
    char m_szCountryName[93] = {};  // up to 30 characters
    static const ApiRecordLayout& Layout();
};

// ---- Provinces: the province and state codes of each country ----
// Filters of the request apply when not empty.
struct ProvincesReq {
    char m_szProvinceCode[18] = {};  // up to 5 characters
    char m_szCountryCode[12] = {};   // up to 3 characters
    static const ApiRecordLayout& Layout();
};
struct ProvincesResp {
    static const ApiRecordLayout& Layout();
};
// One province, ordered by name.
struct ProvincesList {
    char m_szProvinceCode[18] = {};  // province_code; up to 5 characters
    std::string m_sProvinceName;     // province_name
    char m_szCountryCode[12] = {};   // country_code; up to 3 characters
    static const ApiRecordLayout& Layout();
};

// ---- CustomerBackupStatus: backup status of customers, clients and sets
// (the message: operator/mediabackupreportmessages.h) ----
// Selection bits: 8 the one client of m_szBoxSerial (the others then
// unused); 4 the one customer of m_szAccountNum, else 0x2000 the customers
// of a scheduled report's selection; 0x4000 the clients of a report's
// selection; 1 includes clients of status 3; 0x40 clients of status 0.
// With 0x2000 or 0x4000 the text field holds the report's id in decimal.
// 0x10 lists set rows, those that one of these picks: 0x80 last backup
// before the reference time (or none), 0x400 completion -2 at any age, and
// of the sets not older than that 0x100 completion above 0, -10 or -12,
// 0x200 -1 or -3 or a client stop, 0x800 0, 0x1000 -11.
struct CustomerBackupStatusReq {
    char m_szAccountNum[33] = {};  // up to 10 characters
    char m_szBoxSerial[39] = {};   // up to 12 characters
    int64_t m_nReferenceTime = 0;  // compared with each set's last backup time
    int64_t m_nField4 = 0;         // not read by the server
    int64_t m_nFlags = 0;          // the selection bits
    static const ApiRecordLayout& Layout();
};
struct CustomerBackupStatusResp {
    static const ApiRecordLayout& Layout();
};
// One row: a customer (kind 3), followed by its clients (2), each followed
// by its backup sets (1).  Fields a row's kind does not have are 0 or empty.
struct CustomerBackupStatusList {
    int64_t m_nRowKind = 0;
    int64_t m_nStatusBits = 0;          // a set's status code; a client's the union of its sets',
                                        // a customer's of its clients'
    int64_t m_nBoxId = 0;               // client and set rows
    char m_szBoxSerial[39] = {};        // client rows; up to 12 characters
    std::string m_sDescription;         // client rows
    char m_szVersion[11] = {};          // client and set rows: software version, up to 10 bytes
    int32_t m_nBoxStatus = 0;           // client and set rows: qvbox.status
    int64_t m_nSetsState = 0;           // customer and client rows: the age class of the last backups
    int64_t m_nAccountID = 0;
    char m_szAccountNum[33] = {};       // up to 10 characters
    std::string m_sCompanyName;
    int64_t m_nLastBackupTime = 0;      // set rows: lastbkup_time; client rows: the age class's time
    int32_t m_nLastBackupCompletion = 0;  // set rows: lastbkup_comp
    int32_t m_nLastBackupClientStop = 0;  // set rows: lastbkup_clt_stop
    std::string m_sSetName;             // set rows: set_name
    int64_t m_nSystemErrors = 0;        // set rows: lastbkup_sys_err
    int64_t m_nSystemWarnings = 0;      // set rows: lastbkup_sys_warn
    int64_t m_nClientErrors = 0;        // set rows: lastbkup_clt_err
    int64_t m_nClientWarnings = 0;      // set rows: lastbkup_clt_warn
    static const ApiRecordLayout& Layout();
};

// ---- Customer: the customers (table customer) ----
struct CustomerReq {
    char m_szCompanyPattern[153] = {};  // "?" one character, "*" any run; up to 50 characters
    char m_szAccountNum[33] = {};       // account_num; up to 10 characters
    int32_t m_nMode = 0;
    int64_t m_nSalesGroupId = 0;        // above 0: customers of that group's representatives
    int64_t m_nRepId = 0;               // above 0: that representative's customers
    char m_szBoxSerial[195] = {};       // one client's customer; up to 64 characters
    int64_t m_nAddonId = 0;             // not 0: customers and clients with that add-on
    int64_t m_nToDate = 0;              // end of the period of the invoice-header lists
    int64_t m_nFromDate = 0;            // start of that period, or a month (below 1: every month)
    int32_t m_nFromInvoices = 0;        // not 0: lists from the invoice headers (head_inv)
    std::string m_sExportDir;           // the directory a history export writes to
    static const ApiRecordLayout& Layout();
};
// Set when a customer is added.
struct CustomerResp {
    int64_t m_nAccountID = 0;
    char m_szAccountNum[33] = {};  // up to 10 characters
    char m_szField3[39] = {};      // up to 12 characters
    static const ApiRecordLayout& Layout();
};
// One customer.  The list of clients with their bandwidth settings reuses
// the record: 1 company name, 2 account number, 3 client serial number,
// 7 client id, 8 customer account id, 10 creation_date, 11 the bandwidth
// schedule's name towards the server, 15 limit_tosystem, 17 limit_toclient,
// 20 schedid_toclient, 22 schedid_tosystem, 24 and 25 as below (field
// numbers from 1).
struct CustomerList {
    char m_szCompanyName[153] = {};         // up to 50 characters
    char m_szAccountNum[33] = {};           // up to 10 characters
    char m_szBoxSerial[39] = {};            // client lists; "x" in the customer list; up to 12 characters
    int32_t m_nStatus = 0;
    char m_szContact[93] = {};              // up to 30 characters
    int64_t m_nRepId = 0;
    int64_t m_nAccountID = 0;
    int64_t m_nLocationId = 0;
    char m_szLocationName[93] = {};         // up to 30 characters
    int64_t m_nStatusDate = 0;
    char m_szLocationEmail[153] = {};       // up to 50 characters
    int64_t m_nBillingLocationId = 0;       // 0 when not set
    char m_szBillingLocationName[93] = {};  // up to 30 characters
    int64_t m_nSlaScale = 0;                // 0 when not set
    int64_t m_nBillScale1 = 0;
    char m_szBillScale1Name[93] = {};       // up to 30 characters
    int64_t m_nBillScale2 = 0;
    char m_szBillScale2Name[93] = {};       // up to 30 characters
    int64_t m_nBillExpire = 0;              // end of the billing period
    int64_t m_nFlag = 0;
    char m_szCustomerSid[39] = {};          // up to 12 characters
    int64_t m_nArchiveScaleId = 0;          // zek_scale_id
    int64_t m_nStorageGroupId = 0;          // ext_group_id
    char m_szBandwidthSchedule[153] = {};   // client list: the schedule towards the client; up to 50 characters
    std::string m_sHotfixDir;               // client list: hotfix_dir (empty when none)
    static const ApiRecordLayout& Layout();
};
