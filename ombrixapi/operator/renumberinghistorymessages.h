// The operator protocol's renumbering history, read incrementally: the
// requester sends the highest record id it holds (0: none) and gets every
// record with a greater id, in ascending id order.  Each message is made by
// the operator table for its one version:
//   BoxHistoryList (5018, version 1): client renumberings (history_box_num)
//   CustomerHistoryList (5020, version 1): customer renumberings
//     (history_customer_num)
// Operation 0 only: the request's header for the answer's items.  The
// answer's header has no fields; the request's items are not read.
//
// Every row maps an old number straight to the current one: when a client
// or customer is renumbered again, the earlier rows are rewritten.  Times
// are seconds since 1970 UTC; the 64-bit numbers travel as their low 32 bits
// and read back sign-extended (a time after January 2038 arrives negative).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BoxHistoryList ----
// 4 bytes on the wire.
struct BoxHistoryListReq {
    int64_t m_nId = 0;  // id: the highest record id the requester holds
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct BoxHistoryListResp {
    static const ApiRecordLayout& Layout();
};
// One row of history_box_num; 16 bytes with empty numbers.  The new number
// is cut to 12 units on the wire, the old one is a string and travels whole.
struct BoxHistoryListList {
    int64_t m_nId = 0;               // id
    char m_szNewBoxNum[39] = {};     // new_box_num: the current qvbox_snum; at most 12 characters
    std::string m_sOldBoxNum;        // old_box_num: the number before the change
    int64_t m_nAddDate = 0;          // add_date: time of the change
    static const ApiRecordLayout& Layout();
};

// ---- CustomerHistoryList ----
// 4 bytes on the wire.
struct CustomerHistoryListReq {
    int64_t m_nId = 0;  // id: the highest record id the requester holds
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct CustomerHistoryListResp {
    static const ApiRecordLayout& Layout();
};
// One row of history_customer_num; 24 bytes with empty numbers.  The new
// account number travels as its bytes (UTF-8, no conversion) after a byte
// count, at most 10 of them; a peer's longer one is cut to 10 and the rest
// skipped.  The old one is a string.
struct CustomerHistoryListList {
    int64_t m_nId = 0;               // id
    int64_t m_nNewAccId = 0;         // new_acc_id: the current customer.account_id
    char m_szNewAccountNum[11] = {}; // new_account_num: NUL-terminated, at most 10 bytes
    int64_t m_nOldAccId = 0;         // old_acc_id: the id before the change
    std::string m_sOldAccountNum;    // old_account_num: the number before the change
    int64_t m_nAddDate = 0;          // add_date: time of the change
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BoxHistoryList_Request_Msg, BoxHistoryListReq, BoxHistoryListList, 5018, 1);
QV_DECLARE_MESSAGE(BoxHistoryList_Response_Msg, BoxHistoryListResp, BoxHistoryListList, 5018, 1);
QV_DECLARE_MESSAGE(CustomerHistoryList_Request_Msg, CustomerHistoryListReq, CustomerHistoryListList, 5020, 1);
QV_DECLARE_MESSAGE(CustomerHistoryList_Response_Msg, CustomerHistoryListResp, CustomerHistoryListList, 5020, 1);
