// The start of a transfer of a backup set to the native-archive server,
// which a client's RestoreRequest of kind 4 asks for (native_archive_activity.h
// for the session itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Api_Manager;
class CApiError;
class CBackupSetLock;
class CClientActivity;
class IClientFileQueue;

namespace nativearchive {
constexpr int32_t kErrorType = 0x301;
// The length of each key block of the request.
constexpr size_t kKeyBlockBytes = 128;
}  // namespace nativearchive

// What the RestoreRequest handler hands over: the client (account, client
// id and number, its connection and file queue), the request's set number,
// text (field 2) and number (field 3), the account-key type and the two
// enciphered key blocks (kKeyBlockBytes each), and the set's lock, which
// the session holds until its end.
struct NativeArchiveStartRequest {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    std::string sClientNumber;
    std::shared_ptr<Api_Manager> pConnection;
    std::shared_ptr<IClientFileQueue> pFileQueue;
    int64_t nSetId = 0;
    std::string sRequestText;
    int64_t nRequestNumber = 0;
    int32_t nAccountKeyType = 0;
    const char* pAccountBlock = nullptr;
    const char* pClientBlock = nullptr;
    std::shared_ptr<CBackupSetLock> pSetLock;
};

// Makes the session: reads the client's facts and native_archive_config,
// refuses an unconfigured archive ("QVERR_NATIVE_ARCHIVE_NOT_CONFIGURED"),
// deciphers the key blocks (nativearchivekeys.h) and proves the keys
// against the client's and the account's stored cookies (keycookie.h),
// opens the link
// (OpenNativeArchiveConnection; an encrypted one when archive_flags is not
// 0, a plain one only with the installation's plain-link setting,
// SetNativeArchivePlainLinkAllowed of system/links/nativearchiveconnection.h) and
// announces the session (NativeArchiveRequest).  True with the activity,
// unstarted, in pActivity: the caller binds it to the client's session and
// starts it.  False with the refusal (the client number and the request
// text added after the configuration check), pActivity null, no link open;
// the lock is the caller's to let go.
bool StartNativeArchiveActivity(const NativeArchiveStartRequest& request, CApiError& error,
                                std::shared_ptr<CClientActivity>& pActivity);
