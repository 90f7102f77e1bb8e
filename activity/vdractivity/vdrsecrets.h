// The standby sets' secrets in memory (the client's keys, host passwords):
// decoded from their stored form and wiped as soon as a copy is no longer
// needed.  Nothing here logs or puts a secret into an error text.
//
// Any thread; no state.
#pragma once

#include <cstddef>
#include <string>

class CApiError;

// Overwrites the text's bytes and empties it.
void WipeVDRSecret(std::string& s);

// The plain form of a stored secret of the coder's type (CEncryptedValue)
// into sPlain; false with the coder's error (sPlain then wiped).  The
// stored text is not touched.
bool DecodeVDRSecret(int nType, const std::string& sStored, std::string& sPlain, CApiError& error);

// A stored host password (the AES-128 coder) in plain, up to its first zero
// byte, into sPassword (its old value wiped first).  False with the coder's
// error, or "QVERR_INVALID_DATA_LEN" (0x301) when longer than nMax bytes;
// sPassword is then left as it was.
bool DecodeVDRHostPassword(const std::string& sStored, size_t nMax, std::string& sPassword, CApiError& error);
