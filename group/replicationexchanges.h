// The group-wide exchanges of the replication thread's request pass: the
// shared LDAP settings (request type 6, groupldapsettings.h) and the
// two-factor users of shared clients (type 7, groupclient2fa.h), run with
// every other member of the group in member-list order.
//
// A member is taken only when its link opens (pooled), it reported version
// 13.1.0.2 or later at login (compared part by part; older members are
// passed over silently) and its MessageStatus answer says it knows the
// message (GrpLdapSettings 5674 version 4, GrpClient2FA 5696 version 1).
// Failures go to the event log and end that member's exchange: an
// unreadable member list with "getGroupIDList", a link that does not open
// with "ConnectToGroup" added to the error's text.
//
// Thread safety: run on the replication thread, one exchange at a time.
#pragma once

void ExchangeLdapSettingsWithMembers();
void ExchangeTwoFactorUsersWithMembers();
