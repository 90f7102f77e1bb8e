// Sharing customers and clients with the replication group: a share sends
// the customer's (GrpCustomer, operation 1) or the client's (GrpClient,
// operation 1) identity with its encryption cookie to every other member in
// ascending member id, then sets the shared bit 0x20 of the local row by an
// audited update; an unshare clears the bit here and tells no member.  The
// operators' GrpCustomer/GrpClient requests and the replication
// administration activity call them.
//
// A member that answers another cookie than the one sent makes it the
// cookie in force: later members receive it and the local row takes it.
// The first member that cannot be reached or refuses ends the share with
// its error: members asked before keep what they received, the local bit
// stays clear, and the share can be repeated.  Cookies are compared in
// constant time and never logged.  Synchronous: each member's reply is
// awaited on the calling thread, which holds no lock of this module.
#pragma once

#include <string>

class CApiError;

// Shares the customer of that account number.  False with the error: no
// customer ("QVERR_FAILED_RETREIVE_ACCOUNT_INFO"), fewer than two members
// ("QVERR_GROUP_TOO_SMALL"), a member's error, a database error (type
// 0x304).  sUser names the change in the audit rows.
bool ShareCustomer(const std::string& sAccountNum, CApiError& error, const std::string& sUser);
// Clears the customer's shared bit.  Refused while one of its clients is
// shared ("QVERR_GROUP_CLIENT_SHARE_INUSE" with that client's number).
bool UnshareCustomer(const std::string& sAccountNum, CApiError& error, const std::string& sUser);
// Shares the client of that serial number with its address ranges and
// tools.  Its customer must be shared ("QVERR_GROUP_ACCOUNT_NOT_SHARED",
// before any member is asked); no client: "QVERR_FAILED_TO_GET_QVBOX_INFO".
bool ShareClient(const std::string& sBoxSnum, CApiError& error, const std::string& sUser);
// Clears the client's shared bit.
bool UnshareClient(const std::string& sBoxSnum, CApiError& error, const std::string& sUser);
