/*
 * Maps an encryption type code to a key length in bytes through one stateless switch, in which old
 * and current AES codes share their sizes.
 */
#include "qvsystem/shared/cipherkeylength.h"

#include "api/encryptioncache.h"

int GetEncryptionKeyLength(int nType)
{
    switch (nType) {
    case ENCRYPTION_TYPE_DES:
        return 8;
    case ENCRYPTION_TYPE_OLD_AES128:
    case ENCRYPTION_TYPE_AES128:
        return 16;
    case ENCRYPTION_TYPE_OLD_AES192:
    case ENCRYPTION_TYPE_AES192:
        return 24;
    case ENCRYPTION_TYPE_OLD_AES256:
    case ENCRYPTION_TYPE_AES256:
        return 32;
    default:
        return 0;
    }
}
