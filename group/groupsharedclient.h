// The owner check of the group handlers that read or change a client's
// stored sets for a peer: the client must belong to the customer with the
// account id the peer named, and both must be shared with the group (bit
// 0x20 of customer.flag and of qvbox.flags).  A peer that names a
// customer's account id with another customer's client is refused, so no
// peer reaches the sets of a client that is not replicated under that
// account.
//
// Refusals (type 0x301 unless said): a failed query the database error
// (0x304); no client "QVERR_FAILED_TO_GET_QVBOX_INFO" {0} the client id;
// another account id "RODOZIRIZ_CONFIGURATION_ERR" {0} "AccountID";
// customer not shared "QVERR_GROUP_ACCOUNT_NOT_SHARED" {0} the account
// number; client not shared "QVERR_GROUP_CLIENT_NOT_SHARED" {0} the client's
// serial.  No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// Bit of customer.flag and qvbox.flags that marks a row shared.
constexpr int64_t kGroupSharedFlag = 0x20;

struct GroupSharedClient {
    int64_t nAccountId = 0;
    std::string sAccountNum;
    int64_t nCustomerFlag = 0;
    std::string sBoxSnum;
    int64_t nBoxFlags = 0;
};

// Reads the client's row and its customer's; false with the database error
// or "QVERR_FAILED_TO_GET_QVBOX_INFO" when there is no client.
bool ReadGroupSharedClient(int64_t nBoxId, GroupSharedClient& out, CApiError& error);

// The client's and its customer's rows with their cookies and the client's
// storage group, as a peer's request is checked against them.
struct GroupOwnerRow {
    GroupSharedClient shared;
    char accCookie[16] = {};   // customer.enc_cookie; zeros for NULL
    char boxCookie[16] = {};   // qvbox.enc_cookie
    int64_t nExtGroupId = 0;   // qvbox.ext_group_id
};
// Reads them on the connection; false with the database error or
// "QVERR_FAILED_TO_GET_QVBOX_INFO" (the client id) when there is no client.
bool ReadGroupOwnerRow(ApiDatabase& database, int64_t nBoxId, GroupOwnerRow& row, CApiError& error);

// A peer's request for the client against its stored rows, in this order:
// the account number (else "RODOZIRIZ_CONFIGURATION_ERR" with the requested
// number, the stored one added), the account id ("AccountID"), the
// customer's shared bit ("QVERR_GROUP_ACCOUNT_NOT_SHARED"), the serial
// number (as the account number) and the client's shared bit
// ("QVERR_GROUP_CLIENT_NOT_SHARED").  False with the first refusal.
bool CheckRequestedOwner(const GroupSharedClient& stored, const std::string& sAccountNum, int64_t nAccId,
                         const std::string& sBoxSnum, CApiError& error);

// The whole check above; true when both are shared under nAccId.  The
// second form also gives the rows read (filled as far as they were read).
bool CheckGroupSharedClient(int64_t nAccId, int64_t nBoxId, CApiError& error);
bool CheckGroupSharedClient(int64_t nAccId, int64_t nBoxId, GroupSharedClient& client, CApiError& error);
