// The start of a transfer of a backup set to the native-archive server,
// which a client's RestoreRequest of kind 4 asks for.
//
// This server has no native-archive client yet: no archive is configured,
// so every start is refused with "QVERR_NATIVE_ARCHIVE_NOT_CONFIGURED" and
// no activity is made.  The native-archive work replaces the body and keeps
// this declaration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CApiError;
class CClientActivity;
class IClientFileQueue;

namespace nativearchive {
constexpr int32_t kErrorType = 0x301;
// The length of each key block of the request.
constexpr size_t kKeyBlockBytes = 128;
}  // namespace nativearchive

// Makes the transfer activity of the set for the client's session
// (pSession, through which the transfer reaches the client): the set's
// number, name and synchronisation time, and the two key blocks with their
// values as the client sent them (kKeyBlockBytes each; the key material is
// protected before it is kept and never logged).  pSetLock is the set's lock
// that the transfer holds until its body ends.  True with the activity in
// pActivity, which the caller binds to the session and starts; false with
// the refusal in error and pActivity null.
bool StartNativeArchive(const std::shared_ptr<IClientFileQueue>& pSession, int64_t nSetId, const std::string& sSetName,
                        int64_t nSyncTime, int32_t nKeyValue1, const char* pKeyBlock1, int32_t nKeyValue2,
                        const char* pKeyBlock2, const std::shared_ptr<void>& pSetLock, CApiError& error,
                        std::shared_ptr<CClientActivity>& pActivity);
