// Key length of the data cipher that an encryption type code names (the
// codes of api/encryptioncache.h).
#pragma once

// Key bytes of the code's cipher: DES 8, AES-128 16, AES-192 24, AES-256 32
// (the old and the current AES codes alike); 0 for no encryption (1) and for
// unknown codes.
int GetEncryptionKeyLength(int nType);
