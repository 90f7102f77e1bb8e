// A new client made by an operator or an import: its qvbox row (audited)
// and the rows every client needs, committed together.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// What a new client is made of.  "in" fields are the caller's, "out"
// fields SaveClient writes, "in/out" fields it may complete or rewrite.
struct NewClientRecord {
    // Widths of the text fields, the terminating zero included.
    static constexpr size_t kNumberWidth = 80;
    static constexpr size_t kAccountWidth = 64;
    static constexpr size_t kAddressWidth = 24;
    static constexpr size_t kContactWidth = 96;
    static constexpr size_t kDescriptionWidth = 768;
    static constexpr size_t kUserWidth = 256;

    std::string sClientNumber;   // out: the new client number
    int64_t nBoxId = 0;          // out: the new box id
    int64_t nAccountId = 0;      // out: the owning customer's account id (0 without one)
    std::string sAccountNumber;  // in: the owning customer's account number
    int64_t nStatus = 0;         // in/out: 2 asks for a trial client (see SaveClient)
    int64_t nConnectType = 0;    // in/out
    int64_t nType = 0;           // in/out: 1 is a customer's client, looked up by account number
    std::string sIpPhone;        // in
    int64_t nFlags = 0;          // in/out
    int64_t nServiceStart = 0;   // in/out: 0 means the start of today
    int64_t nServiceEnd = 0;     // in/out
    std::string sContact;        // in/out: empty means the customer's contact
    int64_t nLocationId = 0;     // in/out: 0 means the customer's location (type 1)
    std::string sDescription;    // in
    std::string sActingUser;     // in: the audit row's user
    int64_t nStorageGroupId = 0; // in: ext_group_id
    int64_t nMultiple = 0;       // in: multiple
};

// Makes the client the record describes, under the customer and client
// creation lock of g_SystemLocks (then the audit manager's mutex):
//  - service start 0 becomes local midnight of today; status 2 becomes a
//    trial (status 0, connect type -12, type 1, flags 3, service end 30
//    days after the start);
//  - the box id is drawn from sequence 2 and numbered by NewClientNumber;
//  - a type-1 client takes its customer's account id, its contact when the
//    record has none (cut to the field's width) and its location when the
//    record's is 0; no such customer is "QVERR_FAILED_TO_GET_ACC_INFO"
//    (0x301, the account number as argument);
//  - the qvbox row is an audited insert (table 10, remark qvbox_snum and
//    account_num), with the default upgrade priority of upgrade_config (0
//    without a row), then the account id is read again by account number
//    (0 without a customer) and AddClientDefaultsInTransaction adds the
//    client's rows.
// The qvbox row, its audit row and the default rows are one transaction:
// on any failure none of them stays (the drawn box id is spent).  False
// with the error: the key above, "QVERR_MAXIMUM_QVCLIENT_ID_REACHED" when
// the sequence gives no numberable id, or the database error (0x304).
// Texts longer than their field are cut to it (at a character boundary).
bool SaveClient(NewClientRecord& record, CApiError& error);
