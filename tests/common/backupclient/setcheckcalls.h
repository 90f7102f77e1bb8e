// The backup client's requests about its backup sets and its keys outside a
// session, over a logged-in test client connection (common/testclient.h):
// CheckResendLib, InitBackupStatus, NativeSetInfo, CheckBackupSet,
// BackupSizeCookie and EscrowEncKey, each answered by the server at once.
// Escrowed keys travel as the client builds them: a length byte, then the
// key padded with zeros to whole AES blocks and enciphered by Crypto++
// (AES-CBC, zero IV) under the installation's escrow transport key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/testclient.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "ombrixapi/records/keyescrowrecords.h"
#include "ombrixapi/records/setinforecords.h"
#include "ombrixapi/records/sizecookierecords.h"

namespace backupclient {

using KeyBytes = std::vector<unsigned char>;

// A key block of nLength as the length byte (the key's own length unless
// given) and the key enciphered under the 16-byte transport key.  Only as
// many whole blocks as the key needs are enciphered, at most the block's
// 127 bytes; the rest stays zero.
void FillEscrowKeyBlock(char (&block)[kEscrowKeyBlockSize], const KeyBytes& key, const unsigned char* pTransportKey,
                        int nLengthByte = -1);

// The cookie a client registers for its 32-byte key: the key enciphered
// under itself (AES-256-CBC from a zero IV), its first 16 bytes.
std::array<unsigned char, 16> KeyCookie(const std::array<unsigned char, 32>& key);

// The files of the set the client must send again.
std::unique_ptr<CheckResendLib_Response_Msg> CheckResendLib(CTestClient& client, int64_t nSetId);
// The sets among those asked about that are ready for backup.
std::unique_ptr<InitBackupStatus_Response_Msg> InitBackupStatus(CTestClient& client,
                                                                const std::vector<int64_t>& sets);
// Operation 0 with the items, 1 (the setting), 2 (the figures held).
std::unique_ptr<NativeSetInfo_Response_Msg> ReportNativeSizes(CTestClient& client,
                                                              const std::vector<NativeSetInfoList>& items);
std::unique_ptr<NativeSetInfo_Response_Msg> NativeSizeSetting(CTestClient& client);
std::unique_ptr<NativeSetInfo_Response_Msg> NativeSizeFigures(CTestClient& client);
std::unique_ptr<CheckBackupSet_Response_Msg> CheckBackupSet(CTestClient& client, int64_t nSetId,
                                                            int32_t nActivityType = 101);
std::unique_ptr<BackupSizeCookie_Response_Msg> BackupSizeCookie(CTestClient& client, int64_t nSetId);

// EscrowEncKey: the client's own key (type and bytes) and the account key
// (type 0: none) escrowed with operation 0 or 2; the request's blocks may be
// changed by pAdjust before it goes.
struct SEscrowKeys {
    int32_t nClientType = 0;
    KeyBytes clientKey;
    int32_t nAccountType = 0;
    KeyBytes accountKey;
};
std::unique_ptr<EscrowEncKey_Response_Msg> EscrowKeys(CTestClient& client, const SEscrowKeys& keys,
                                                      const unsigned char* pTransportKey,
                                                      int nOperation = kEscrowOpStore,
                                                      void (*pAdjust)(EscrowEncKeyReq&) = nullptr);
std::unique_ptr<EscrowEncKey_Response_Msg> EscrowState(CTestClient& client);
std::unique_ptr<EscrowEncKey_Response_Msg> WithdrawEscrowedKeys(CTestClient& client);

}  // namespace backupclient
