// Reading a file that holds a secret of the installation (the handshake's
// private key): only a regular file of this process's user or of root that
// neither group nor others may read, write or search is taken.
#pragma once

#include <string>
#include <vector>

class CApiError;

// Largest protected file read, in bytes.
constexpr size_t kMaxProtectedFileBytes = 1 << 20;

// Opens the path without following a final symbolic link, checks the open
// file (regular, owner this process's effective user or root, no group or
// other permission bit, at most kMaxProtectedFileBytes) and reads it whole
// into bytes.  Refused: "QVERR_PROTECTED_FILE_UNSAFE" with the path (type
// 0x301); an open or read failure: the system error with the path.  The
// buffer is cleared first and stays empty on failure.
bool ReadProtectedFile(const std::string& sPath, std::vector<unsigned char>& bytes, CApiError& error);
