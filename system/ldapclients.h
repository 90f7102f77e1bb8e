// Which clients LDAP validation concerns: by the kind of session a client
// announces at login and by its platform code.
#pragma once

#include <cstdint>

// True for the session kinds that LDAP validation guards: 101 to 106, 110,
// 112, 113, 117, 118, 125, 134, 139 to 141, 153, 156, 157, 168 and 169.
bool IsLdapClientKind(int64_t nKind);
// False for the platforms without LDAP support (50, 51, 52 and 60), true
// for every other code.
bool IsLdapPlatform(int64_t nPlatform);
