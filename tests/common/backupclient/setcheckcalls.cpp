/*
 * Makes single client calls about backup sets, native sizes and escrowed keys, and does the AES
 * work on keys. Each call fills a fresh request, sends it over the given client and returns the
 * answer unexamined, so callers judge errors themselves. Nothing is kept between calls. EscrowKeys
 * builds its key blocks with FillEscrowKeyBlock, while KeyCookie only computes a value and sends
 * nothing.
 */
#include "common/backupclient/setcheckcalls.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstring>

namespace backupclient {

// Lays out one length byte, then the key padded with zeros and ciphered with AES-128 in CBC mode,
// then zeros to the end. pTransportKey must point to 16 bytes. A 20-byte key gives a length byte
// of 20 and 32 ciphered bytes, 12 of them padding.
void FillEscrowKeyBlock(char (&block)[kEscrowKeyBlockSize], const KeyBytes& key, const unsigned char* pTransportKey,
                        int nLengthByte)
{
    std::memset(block, 0, sizeof block);
    // A length of zero or more replaces the real one, so a test can send a block whose length byte
    // disagrees with its key.
    block[0] = static_cast<char>(nLengthByte >= 0 ? nLengthByte : static_cast<int>(key.size()));
    // CBC takes whole 16-byte blocks, so the size is rounded up, then capped at what fits behind
    // the length byte; a longer key is cut there. An empty key leaves only the length byte set.
    const size_t nCiphered = std::min<size_t>((key.size() + 15) / 16 * 16, (kEscrowKeyBlockSize - 1) / 16 * 16);
    if (nCiphered == 0)
        return;
    std::vector<unsigned char> plain(nCiphered, 0);
    std::copy_n(key.begin(), std::min(key.size(), nCiphered), plain.begin());
    const unsigned char iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(pTransportKey, 16, iv);
    cipher.ProcessData(reinterpret_cast<unsigned char*>(block + 1), plain.data(), nCiphered);
}

// Ciphers the key under itself with AES-256 and keeps the first 16 of the 32 bytes. Both halves of
// the key still affect the cookie, because all 32 bytes act as the cipher key.
std::array<unsigned char, 16> KeyCookie(const std::array<unsigned char, 32>& key)
{
    const unsigned char iv[CryptoPP::AES::BLOCKSIZE] = {};
    unsigned char text[32];
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), iv);
    cipher.ProcessData(text, key.data(), sizeof text);
    std::array<unsigned char, 16> cookie{};
    std::copy_n(text, cookie.size(), cookie.begin());
    return cookie;
}

std::unique_ptr<CheckResendLib_Response_Msg> CheckResendLib(CTestClient& client, int64_t nSetId)
{
    CheckResendLib_Request_Msg request;
    request.m_Header.m_nBackupSet = nSetId;
    return client.Call<CheckResendLib_Response_Msg>(request, 0);
}

// One item goes out for each id, in the caller's order and with duplicates kept; an empty list
// sends no items.
std::unique_ptr<InitBackupStatus_Response_Msg> InitBackupStatus(CTestClient& client, const std::vector<int64_t>& sets)
{
    InitBackupStatus_Request_Msg request;
    for (const int64_t nSet : sets)
        request.m_Items.emplace_back().m_nSetId = nSet;
    return client.Call<InitBackupStatus_Response_Msg>(request, 0);
}

std::unique_ptr<NativeSetInfo_Response_Msg> ReportNativeSizes(CTestClient& client,
                                                              const std::vector<NativeSetInfoList>& items)
{
    NativeSetInfo_Request_Msg request;
    for (const NativeSetInfoList& item : items)
        request.m_Items.push_back(item);
    return client.Call<NativeSetInfo_Response_Msg>(request, kNativeSetInfoOpReport);
}

// The request stays empty: the operation alone tells this call from NativeSizeFigures and
// ReportNativeSizes.
std::unique_ptr<NativeSetInfo_Response_Msg> NativeSizeSetting(CTestClient& client)
{
    NativeSetInfo_Request_Msg request;
    return client.Call<NativeSetInfo_Response_Msg>(request, kNativeSetInfoOpSetting);
}

std::unique_ptr<NativeSetInfo_Response_Msg> NativeSizeFigures(CTestClient& client)
{
    NativeSetInfo_Request_Msg request;
    return client.Call<NativeSetInfo_Response_Msg>(request, kNativeSetInfoOpFigures);
}

std::unique_ptr<CheckBackupSet_Response_Msg> CheckBackupSet(CTestClient& client, int64_t nSetId,
                                                            int32_t nActivityType)
{
    CheckBackupSet_Request_Msg request;
    request.m_Header.m_nBackupSetId = nSetId;
    request.m_Header.m_nActivityType = nActivityType;
    return client.Call<CheckBackupSet_Response_Msg>(request, 0);
}

std::unique_ptr<BackupSizeCookie_Response_Msg> BackupSizeCookie(CTestClient& client, int64_t nSetId)
{
    BackupSizeCookie_Request_Msg request;
    request.m_Header.m_nSetId = nSetId;
    return client.Call<BackupSizeCookie_Response_Msg>(request, 0);
}

std::unique_ptr<EscrowEncKey_Response_Msg> EscrowKeys(CTestClient& client, const SEscrowKeys& keys,
                                                      const unsigned char* pTransportKey, int nOperation,
                                                      void (*pAdjust)(EscrowEncKeyReq&))
{
    EscrowEncKey_Request_Msg request;
    request.m_Header.m_nPrivateKeyType = keys.nClientType;
    FillEscrowKeyBlock(request.m_Header.m_PrivateKeyBlock, keys.clientKey, pTransportKey);
    request.m_Header.m_nAccountKeyType = keys.nAccountType;
    // Account type 0 means no account key: keys.accountKey is ignored and its block stays as the
    // new request had it.
    if (keys.nAccountType != 0)
        FillEscrowKeyBlock(request.m_Header.m_AccountKeyBlock, keys.accountKey, pTransportKey);
    // Runs last, so the adjustment can override any field set above, the ciphered blocks included.
    if (pAdjust != nullptr)
        pAdjust(request.m_Header);
    return client.Call<EscrowEncKey_Response_Msg>(request, nOperation);
}

std::unique_ptr<EscrowEncKey_Response_Msg> EscrowState(CTestClient& client)
{
    EscrowEncKey_Request_Msg request;
    return client.Call<EscrowEncKey_Response_Msg>(request, kEscrowOpQuery);
}

std::unique_ptr<EscrowEncKey_Response_Msg> WithdrawEscrowedKeys(CTestClient& client)
{
    EscrowEncKey_Request_Msg request;
    return client.Call<EscrowEncKey_Response_Msg>(request, kEscrowOpWithdraw);
}

}  // namespace backupclient
