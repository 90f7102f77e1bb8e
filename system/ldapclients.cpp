#include "system/ldapclients.h"

bool IsLdapClientKind(int64_t nKind)
{
    switch (nKind) {
    case 101: case 102: case 103: case 104: case 105: case 106: case 110: case 112: case 113: case 117:
    case 118: case 125: case 134: case 139: case 140: case 141: case 153: case 156: case 157: case 168:
    case 169:
        return true;
    default:
        return false;
    }
}

bool IsLdapPlatform(int64_t nPlatform)
{
    return nPlatform != 50 && nPlatform != 51 && nPlatform != 52 && nPlatform != 60;
}
