// The stored form of the login-check endpoint's password (column psw of
// soap_config) and the installation's key for it.
//
// Stored form: Base64 (standard alphabet, "=" padding) in lines of at most
// 72 characters, each ending with a line feed, of a fresh 16-byte IV and the
// AES-128-CBC cipher text (no padding scheme) of: the password's length L
// (4 bytes little-endian), the L bytes, zero bytes up to a multiple of 16.
// An empty password and any of up to 12 bytes give 44 characters, 13 bytes
// give 64.  A stored text can be read only with the key it was written with.
//
// The key: 16 bytes, a setting of the installation (the configuration
// file's "SOAP Password Key", 32 hexadecimal digits, taken at the start of
// each run: qvsystem/app/soapkeysetup.h).  No key is built in: without one
// only the empty password can be stored (as an empty column) and every
// stored text reads as empty.
//
// Locks: the key is guarded by a mutex of its own; any thread.
#pragma once

#include <string>

// Sets the installation's key (16 bytes); ClearSoapPasswordKey forgets it.
void SetSoapPasswordKey(const unsigned char* pKey);
void ClearSoapPasswordKey();
bool HasSoapPasswordKey();

// The stored form of the password under the installation's key, a new IV
// each time.  False without a key, or when no random IV can be drawn
// (sStored empty then).
bool EncodeSoapPassword(const std::string& sPassword, std::string& sStored);

// The password of a stored text: characters outside the Base64 alphabet
// (line feeds) are skipped; fewer than 16 bytes, a length field outside 0 to
// the data's size, no key, or a cipher part that is not whole blocks give
// the empty password.
void DecodeSoapPassword(const std::string& sStored, std::string& sPassword);
