// The admission of a set's receive session: what the receiving server
// checks and adopts of the sender's GrpReplication request before it locks
// the set and starts receiving, in this order (the first failure stops):
//
//   1. the client's row and its customer's (a failed query the database
//      error, type 0x304; no row "QVERR_FAILED_TO_GET_QVBOX_INFO" {0} the
//      client id);
//   2. the account number must be the local one ("RODOZIRIZ_CONFIGURATION_ERR"
//      {0} the request's number, the local one added as text), and the
//      request's account id the customer's local one (the same key with {0}
//      "AccountID"), so that no peer writes a cookie or a set under another
//      customer's id;
//   3. the customer shared (0x20; "QVERR_GROUP_ACCOUNT_NOT_SHARED" {0} the
//      account number);
//   4. the client's serial the local one ("RODOZIRIZ_CONFIGURATION_ERR" {0}
//      the request's serial, the local one added as text);
//   5. the client shared ("QVERR_GROUP_CLIENT_NOT_SHARED" {0} the serial);
//   6. the cookies: a local cookie that differs from the sender's refuses
//      ("QVERR_HANDSHAKE_ACC_ENC", "QVERR_HANDSHAKE_PRIV_ENC") unless it is
//      all zero; both are compared (in constant time) before either is
//      written;
//   7. an all-zero local cookie takes the sender's (the customer's row by
//      its checked account id, the client's by its id), each followed by the
//      director's InvalidateInternalCustomerList.  A failed update gives the
//      database error; an account cookie already written stays.
//
// Cookies never appear in an error text or a log.  Keys have type 0x301.
// No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
struct GrpReplicationReq;

// What the session keeps of the admitted client.
struct ReplicationRecvOwner {
    std::string sBoxSnum;     // the local serial (the activity's owner text)
    int64_t nExtGroupId = 0;  // qvbox.ext_group_id: the storage group of the files
};

bool AdmitReplicationRecv(const GrpReplicationReq& request, ReplicationRecvOwner& owner, CApiError& error);
