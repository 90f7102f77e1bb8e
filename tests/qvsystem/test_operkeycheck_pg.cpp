// EncryptionKeyCheck against the real server program: verifiers made by the
// openssl tool (zero IV, no padding) and md5sum from the candidates, for
// the types 2 to 8 in both cipher forms; the second pass of 6 and 8 only,
// the order of the passes and of the candidates, short and 33-byte
// candidates, the missing rows and the refusals (an account refusal with
// the client key found before); each check an event row
// without a key; the trials an operator gets in a minute.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/encryptionkeymessages.h"

namespace operkeycheck_pg {
namespace {

constexpr int64_t kAccount = 31;
constexpr int64_t kClient = 41;

// The cipher of a type as the tool names it, and its key length.
struct SToolCipher {
    const char* pszName;
    size_t nKeyLength;
};
SToolCipher ToolCipher(int nType)
{
    switch (nType) {
    case 2:
        return {"des-cbc", 8};
    case 3:
    case 6:
        return {"aes-128-cbc", 16};
    case 4:
    case 7:
        return {"aes-192-cbc", 24};
    default:
        return {"aes-256-cbc", 32};
    }
}

std::string Output(const std::string& sCommand)
{
    std::string sOut;
    FILE* pPipe = popen(sCommand.c_str(), "r");
    if (pPipe == nullptr)
        return sOut;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
        sOut.append(buffer, n);
    pclose(pPipe);
    return sOut;
}

class OperKeyCheckPg : public COperatorServerTest {
protected:
    // The verifier of a candidate: its first 32 bytes (zero padded)
    // enciphered with themselves as the key (odd parity in the legacy
    // form), from a zero IV; the first 16 bytes, or the MD5 of all 32.
    Bytes Verifier(int nType, const Bytes& candidate, bool bLegacy, bool bDigest)
    {
        Bytes block(32, 0);
        std::copy(candidate.begin(), candidate.begin() + std::min<size_t>(candidate.size(), 32), block.begin());
        const SToolCipher cipher = ToolCipher(nType);
        Bytes key(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cipher.nKeyLength));
        if (bLegacy)
            for (unsigned char& b : key)
                if (__builtin_popcount(b) % 2 == 0)
                    b ^= 1;
        const std::string sIn = Path("block.bin");
        const std::string sOut = Path("block.enc");
        {
            std::ofstream out(sIn, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(block.data()), 32);
        }
        const std::string sIv(nType == 2 ? 16 : 32, '0');
        const std::string sProviders = nType == 2 ? " -provider legacy -provider default" : "";
        const std::string sCommand = "openssl enc -e -" + std::string(cipher.pszName) + sProviders + " -K " +
                                     ToHex(key) + " -iv " + sIv + " -nopad -in " + sIn + " -out " + sOut;
        EXPECT_EQ(std::system(sCommand.c_str()), 0) << sCommand;
        if (bDigest)
            return FromHex(Output("md5sum " + sOut).substr(0, 32));
        std::ifstream in(sOut, std::ios::binary);
        Bytes enc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(enc.size(), 32u);
        enc.resize(16);
        return enc;
    }
    void SetCookie(const char* pszTable, const char* pszId, int64_t nId, const Bytes& verifier)
    {
        Query(std::string("UPDATE ") + pszTable + " SET enc_cookie = decode('" + ToHex(verifier) + "', 'hex') WHERE " +
              pszId + " = " + std::to_string(nId));
    }
    bool HasEvent(const char* pszKey, const std::string& sUser)
    {
        return EventsOf(pszKey).find(sUser + "|") != std::string::npos;
    }
    void MakeRows()
    {
        Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (" + std::to_string(kAccount) +
              ", 'K31', 'Keys')");
        Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + std::to_string(kClient) +
              ", 'K31', 'QVK41')");
    }

    struct SCandidate {
        Bytes client;
        Bytes account;
    };
    static EncryptionKeyCheck_Response_Msg Check(COperatorConsole& console, int32_t nClientType,
                                                 int32_t nAccountType, const std::vector<SCandidate>& candidates,
                                                 int64_t nClient = kClient, int64_t nAccount = kAccount)
    {
        EncryptionKeyCheck_Request_Msg request;
        request.m_Header.m_lAccountID = nAccount;
        request.m_Header.m_lBoxID = nClient;
        request.m_Header.m_nAccEncType = nAccountType;
        request.m_Header.m_nBoxEncType = nClientType;
        for (const SCandidate& c : candidates) {
            EncryptionKeyCheckList& item = request.m_Items.emplace_back();
            item.m_nBoxKeyLen = static_cast<int32_t>(c.client.size());
            std::memcpy(item.m_abBoxKey, c.client.data(), c.client.size());
            item.m_nAccKeyLen = static_cast<int32_t>(c.account.size());
            std::memcpy(item.m_abAccKey, c.account.data(), c.account.size());
        }
        EncryptionKeyCheck_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
};

// Bytes of even parity, so that the legacy form's adjustment changes each.
Bytes EvenBytes(size_t n, unsigned nSeed)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(nSeed * 31 + 7 * i + 1);
        if (__builtin_popcount(b) % 2 != 0)
            b ^= 0x80;
        bytes[i] = b;
    }
    return bytes;
}

Bytes AnsweredClientKey(const EncryptionKeyCheck_Response_Msg& answer)
{
    return Bytes(answer.m_Header.m_abBoxKey, answer.m_Header.m_abBoxKey + answer.m_Header.m_nBoxKeyLen);
}

} // namespace

TEST_F(OperKeyCheckPg, CandidatesMatchByTypePassAndOrderAndTheAnswerCarriesTheFirstMatch)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    MakeRows();
    const Bytes account = EvenBytes(32, 90);
    SetCookie("customer", "account_id", kAccount, Verifier(3, account, true, false));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    const Bytes a = EvenBytes(32, 1);
    const Bytes b = EvenBytes(32, 2);
    const Bytes shortKey = EvenBytes(5, 3);
    Bytes longKey = EvenBytes(33, 4);
    struct Case {
        const char* pszWhat;
        int nType;
        Bytes verifierOf;   // the candidate the verifier is made from
        bool bLegacy;
        bool bDigest;
        std::vector<Bytes> candidates;
        int nExpected;      // index of the answered candidate, -1: none
    };
    const Case cases[] = {
        {"DES, first 16", 2, a, true, false, {b, a}, 1},
        {"older AES-128, digest", 3, a, true, true, {a}, 0},
        {"older AES-192", 4, b, true, false, {a, b}, 1},
        {"older AES-256, digest", 5, b, true, true, {b}, 0},
        {"AES-128 legacy form", 6, a, true, false, {a}, 0},
        {"AES-128 current form: second pass", 6, a, false, false, {b, a}, 1},
        {"AES-192 legacy form", 7, a, true, true, {a}, 0},
        {"AES-192 current form: no second pass", 7, a, false, false, {a}, -1},
        {"AES-256 current form, digest: second pass", 8, b, false, true, {b}, 0},
        {"two matches: the first in list order", 5, a, true, false, {a, a}, 0},
        {"the legacy pass over all before the current", 8, a, true, false, {b, a}, 1},
        {"a short candidate counts zero padded", 8, shortKey, true, false, {a, shortKey}, 1},
        {"the 33rd byte takes no part", 5, Bytes(longKey.begin(), longKey.begin() + 32), true, false, {longKey}, 0},
        {"no candidates", 8, a, true, false, {}, -1},
        {"another key", 8, a, true, false, {b}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SetCookie("qvbox", "box_id", kClient, Verifier(c.nType, c.verifierOf, c.bLegacy, c.bDigest));
        std::vector<SCandidate> candidates;
        for (const Bytes& key : c.candidates)
            candidates.push_back({key, account});
        const EncryptionKeyCheck_Response_Msg answer = Check(data, c.nType, 3, candidates);
        if (c.nExpected < 0) {
            EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC")) << answer.m_Error.m_sText;
            EXPECT_EQ(answer.m_Header.m_nBoxKeyLen, 0);
            EXPECT_EQ(answer.m_Header.m_nAccKeyLen, 0);
            continue;
        }
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(ToHex(AnsweredClientKey(answer)), ToHex(c.candidates[static_cast<size_t>(c.nExpected)]));
        EXPECT_EQ(ToHex(Bytes(answer.m_Header.m_abAccKey, answer.m_Header.m_abAccKey + answer.m_Header.m_nAccKeyLen)),
                  ToHex(account));
    }
    // Each check has its event row, and no key reaches one.
    EXPECT_TRUE(WaitUntil([&] { return HasEvent("QVERR_OPER_KEY_CHECK_RUN", "dataop"); }, kServerDeadline));
    const std::string sEvents = Query("SELECT ev_text || ex_text FROM event_log");
    EXPECT_EQ(sEvents.find(ToHex(a)), std::string::npos);
    EXPECT_EQ(sEvents.find(ToHex(a, true)), std::string::npos);
}

TEST_F(OperKeyCheckPg, MissingRowsOtherKeysBadTypesAndRightsAreRefused)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    MakeRows();
    const Bytes client = EvenBytes(32, 11);
    const Bytes account = EvenBytes(32, 12);
    SetCookie("qvbox", "box_id", kClient, Verifier(8, client, true, false));
    SetCookie("customer", "account_id", kAccount, Verifier(8, account, true, false));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // Refused at the client key: the error with its text, no key.
    const EncryptionKeyCheck_Response_Msg none = Check(data, 8, 8, {{account, account}});
    EXPECT_EQ(none.m_Error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC"));
    EXPECT_FALSE(none.m_Error.m_sText.empty());
    EXPECT_EQ(none.m_Header.m_nBoxKeyLen, 0);
    EXPECT_EQ(none.m_Header.m_nAccKeyLen, 0);
    // Refused at the account key: the client key found before reaches the
    // console beside the error's number and type word.
    const EncryptionKeyCheck_Response_Msg half = Check(data, 8, 8, {{client, client}});
    EXPECT_EQ(half.m_Error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_ACC_ENC"));
    EXPECT_EQ(half.m_Error.m_nType, 0x301);
    EXPECT_EQ(ToHex(AnsweredClientKey(half)), ToHex(client));
    EXPECT_EQ(half.m_Header.m_nAccKeyLen, 0);
    // The connection answers on after both.
    EXPECT_EQ(Check(data, 8, 8, {{client, account}}).m_Error.m_nNumber, 0);

    struct Case {
        const char* pszWhat;
        int32_t nClientType;
        int32_t nAccountType;
        int64_t nClient;
        int64_t nAccount;
        const char* pszKey;
    } cases[] = {
        {"no client row", 8, 8, 999, kAccount, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"no account row", 8, 8, kClient, 999, "QVERR_FAILED_TO_GET_ACC_INFO"},
        {"a client type without a cipher", 9, 8, kClient, kAccount, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR"},
        {"an account type without a cipher", 8, 0, kClient, kAccount, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const EncryptionKeyCheck_Response_Msg answer =
            Check(data, c.nClientType, c.nAccountType, {{client, account}}, c.nClient, c.nAccount);
        EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber(c.pszKey)) << answer.m_Error.m_sText;
    }
    const EncryptionKeyCheck_Response_Msg both = Check(data, 8, 8, {{client, account}});
    EXPECT_EQ(both.m_Error.m_nNumber, 0) << both.m_Error.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return HasEvent("QVERR_OPER_KEY_CHECK_FAILED", "dataop"); }, kServerDeadline));

    // Operation 1 is no check; an operator without the data role gets none.
    EncryptionKeyCheck_Request_Msg request;
    EncryptionKeyCheck_Response_Msg other;
    data.Call(request, other, 1);
    EXPECT_NE(other.m_Error.m_nNumber, 0);
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    EXPECT_EQ(Check(viewer, 8, 8, {{client, account}}).m_Error.m_nNumber,
              KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));

    // The trials of one operator are limited; another operator still gets his.
    int nAnswered = 0;
    for (int n = 0; n < 40; ++n) {
        const EncryptionKeyCheck_Response_Msg answer = Check(data, 8, 8, {{client, account}});
        if (answer.m_Error.m_nNumber == KeyNumber("QVERR_OPER_KEY_TRIALS_LIMITED"))
            break;
        ++nAnswered;
    }
    EXPECT_LT(nAnswered, 40);
    EXPECT_EQ(Check(data, 8, 8, {{client, account}}).m_Error.m_nNumber, KeyNumber("QVERR_OPER_KEY_TRIALS_LIMITED"));
    EXPECT_TRUE(WaitUntil([&] { return HasEvent("QVERR_OPER_KEY_TRIALS_LIMITED", "dataop"); }, kServerDeadline));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(Check(root, 8, 8, {{client, account}}).m_Error.m_nNumber, 0);
}

} // namespace operkeycheck_pg
