// Records of GetQvBox: the look-up of clients with their customer (tables
// qvbox and customer).  The request carries the filter, each item one
// client, in the same four fields.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// The filter: the first criterion set counts, in the order box id (not 0),
// serial number (not empty), account id (not 0), account number (not
// empty); none set lists every client.
struct GetQvBoxReq {
    int64_t m_nAccountId = 0;      // account_id of the customer; low 32 bits on the wire
    char m_szAccountNum[33] = {};  // account_num; at most 10 characters
    int64_t m_nBoxId = 0;          // box_id of the client
    char m_szBoxSerial[39] = {};   // qvbox_snum; at most 12 characters
    static const ApiRecordLayout& Layout();
};
struct GetQvBoxResp {
    static const ApiRecordLayout& Layout();
};
// One client joined with its customer.
struct GetQvBoxList {
    int64_t m_nAccountId = 0;
    char m_szAccountNum[33] = {};  // at most 10 characters
    int64_t m_nBoxId = 0;
    char m_szBoxSerial[39] = {};   // at most 12 characters
    static const ApiRecordLayout& Layout();
};
