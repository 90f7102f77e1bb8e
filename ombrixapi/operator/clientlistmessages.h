// The client and customer lists: BoxExtraInfo lists clients with what the
// administration program and the billing service ask for (customer,
// location, computer name, storage history interval, bandwidth limits), or
// the clients that are gone but still appear on invoices; GlobalListCustomer
// lists every client with its customer, sizes, creation date, status and
// flags.  Both answer operation 0 only.  The billing link makes BoxExtraInfo
// with the same id and version, and the customer-list report builds
// GlobalListCustomer messages itself.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The kind of list and its filter.  The filters count for the first kind
// only; the month for the second only.
struct BoxExtraInfoReq {
    int32_t m_nListKind = 0;       // 0: existing clients; any other: clients gone, from the invoice headers
    int64_t m_nMonth = 0;          // second kind: a time within the month of the invoices' end date; < 1: latest
    char m_szAccountNum[33] = {};  // account_num; at most 10 characters; counts when the serial filter is empty
    char m_szBoxSerial[39] = {};   // qvbox_snum; at most 12 characters
    static const ApiRecordLayout& Layout();
};
struct BoxExtraInfoResp {
    static const ApiRecordLayout& Layout();
};
// One client.  A gone client fills fields 2 to 7 from its invoice header:
// the box id is 0 and the description a single blank.
struct BoxExtraInfoList {
    int64_t m_nBoxId = 0;              // qvbox.box_id
    char m_szBoxSerial[39] = {};       // at most 12 characters
    int64_t m_nAccountId = 0;          // customer.account_id
    char m_szAccountNum[33] = {};      // at most 10 characters
    char m_szCompanyName[153] = {};    // customer.company_name; at most 50 characters
    std::string m_sDescription;        // qvbox.description
    char m_szLocationName[153] = {};   // location.name; at most 50 characters
    char m_szComputerName[153] = {};   // client information attribute 1; at most 50 characters
    std::string m_sLocationEmail;      // location.email_addr
    int64_t m_nHistoryInterval = 0;    // storage_his_settings.interval
    int64_t m_nLimitToSystem = 0;      // bandwidth limits and schedules; 0 without a bandwidth row
    int64_t m_nLimitToClient = 0;
    int64_t m_nScheduleToSystem = 0;
    int64_t m_nScheduleToClient = 0;
    static const ApiRecordLayout& Layout();
};

struct GlobalListCustomerReq {
    static const ApiRecordLayout& Layout();
};
struct GlobalListCustomerResp {
    static const ApiRecordLayout& Layout();
};
// One client with its sizes, in the order of the serial numbers.
struct GlobalListCustomerList {
    char m_szBoxSerial[39] = {};     // at most 12 characters
    char m_szCompanyName[153] = {};  // at most 50 characters
    char m_szAccountNum[33] = {};    // at most 10 characters
    double m_dProtectedSize = 0;     // qvbox_size.prot_size
    double m_dStoredSize = 0;        // qv_size + lib_size
    double m_dNativeSize = 0;        // native_size
    int64_t m_nCreationDate = 0;     // qvbox.creation_date
    int32_t m_nStatus = 0;           // qvbox.status
    int32_t m_nFlags = 0;            // qvbox.flags, with 0x80 while the client or its customer is delete-locked
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BoxExtraInfo_Request_Msg, BoxExtraInfoReq, BoxExtraInfoList, 630, 5);
QV_DECLARE_MESSAGE(BoxExtraInfo_Response_Msg, BoxExtraInfoResp, BoxExtraInfoList, 630, 5);
QV_DECLARE_MESSAGE(GlobalListCustomer_Request_Msg, GlobalListCustomerReq, GlobalListCustomerList, 634, 3);
QV_DECLARE_MESSAGE(GlobalListCustomer_Response_Msg, GlobalListCustomerResp, GlobalListCustomerList, 634, 3);
