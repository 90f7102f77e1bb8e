// Queues the LDAP settings' exchange with the group when a shared customer,
// client or LDAP server changes (and when one is shared): an urgent request
// of kind replicationtype::kLdapSettings on the director's replication
// queue, which the group replication thread answers by exchanging the LDAP
// settings with every member.  The shared checks read the one row they name; no state, any
// thread.
#pragma once

#include <cstdint>

class CApiError;

// With replication groups on (setting 55): the client id (when above 0),
// else the account id, else the LDAP server id decides which object is
// looked at; when it is shared, the request is queued.  Nothing is queued
// with the setting off, with every id 0, or when the object is not shared.
// False, with the database error and nothing queued, when the check fails.
bool QueueLdapSettingsReplication(int64_t nLdapServerId, int64_t nAccountId, int64_t nClientId, CApiError& error);

// Bit 0x20 of the client's flags (false without a row).  False with the
// database error when the statement fails.  With replication groups off
// (setting 55) nothing is shared: true with bShared false, no query.
bool IsClientShared(int64_t nClientId, bool& bShared, CApiError& error);
// Bit 0x20 of the customer's flag (false without a row).
bool IsCustomerShared(int64_t nAccountId, bool& bShared, CApiError& error);
// Whether a shared customer uses the LDAP server.
bool IsLdapServerShared(int64_t nLdapServerId, bool& bShared, CApiError& error);
