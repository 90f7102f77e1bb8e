// The native-archive link's installation setting, taken at the start of
// each run: the archive server's RSA public key from the file the
// configuration file names ("Native Archive Public Key File", DER
// SubjectPublicKeyInfo, a protected file as the group links' key is) into
// SetNativeArchivePublicKey (system/links/nativearchiveconnection.h).  No
// key is built in: without one, encrypted links to the archive server are
// refused before anything is sent.
#pragma once

#include <string>

// Sets the link's key from the file (an empty name: no key, true).  A file
// that cannot be read or holds no RSA public key leaves no key set, logs
// "QVERR_NATIVE_ARCHIVE_LINK_KEY_UNUSABLE" with the file's name, and gives
// false.
bool ApplyNativeArchiveKeyFile(const std::string& sKeyFile);

// ApplyNativeArchiveKeyFile with g_Configure's file name, and the plain-link
// setting ("Native Archive Plain Link", default 0) for the sessions
// (SetNativeArchivePlainLinkAllowed).
void ConfigureNativeArchiveLink();
