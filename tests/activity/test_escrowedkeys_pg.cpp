// The shared reader of a client's escrowed keys against the test database:
// which rows give no client key, that both keys decode to the bytes the
// client escrowed, that an account key of no key type is left alone, how a
// key longer than its type's key length is refused, and that a
// failure leaves no key bytes behind and no key text in the error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/common/escrowedkeys.h"
#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "ombrixapi/apierror.h"

namespace escrowedkeys_test {

Bytes Run(size_t n, unsigned char nStart)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(nStart + i);
    return out;
}

const Bytes kSecrets = Run(32, 0x23);
const Bytes kClient32 = Run(32, 0x51);
const Bytes kAccount16 = Run(16, 0xA1);

bool AllZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class EscrowedKeysPg : public CServerDatabaseTest {
protected:
    EscrowedKeysPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CEncryptedValue::SetStoredSecretsKey(kSecrets.data());
    }
    void TearDown() override { CEncryptedValue::ClearStoredSecretsKey(); }

    static std::string Stored(const Bytes& key)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::string sText;
        CApiError error;
        EXPECT_TRUE(value.Encode(key.data(), key.size(), sText, error)) << error.m_sText;
        return sText;
    }
    static std::string Text(const std::string& s) { return s.empty() ? "NULL" : "'" + s + "'"; }
    void Row(int64_t nClient, int32_t nAccountType, const std::string& sAccount, int32_t nClientType,
             const std::string& sClient)
    {
        const std::string sSQL = "INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) "
                                 "VALUES (" + std::to_string(nClient) + ", " + std::to_string(nAccountType) + ", " +
                                 Text(sAccount) + ", " + std::to_string(nClientType) + ", " + Text(sClient) + ")";
        ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL;
    }
};

TEST_F(EscrowedKeysPg, RowsWithoutAClientKeyOfAKeyTypeAreRefused)
{
    Row(1, 6, Stored(kAccount16), 0, Stored(kClient32));
    Row(2, 6, Stored(kAccount16), 9, Stored(kClient32));
    Row(3, 0, "", -1, "");
    for (int64_t nClient : {1, 2, 3, 4}) {
        SCOPED_TRACE("client " + std::to_string(nClient));
        SEscrowedKeys keys;
        CApiError error;
        EXPECT_EQ(ReadEscrowedKeys(nClient, keys, error), EEscrowedKeysResult::NoClientKey);
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC_MANDATORY"));
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_EQ(keys.nClientType, 0);
        EXPECT_FALSE(keys.HasAccountKey());
        EXPECT_TRUE(AllZero(keys.client, sizeof(keys.client)));
        EXPECT_TRUE(AllZero(keys.account, sizeof(keys.account)));
    }
}

TEST_F(EscrowedKeysPg, KeysDecodeToTheEscrowedBytesAndAnAccountKeyOfNoKeyTypeIsLeftAlone)
{
    Row(1, 6, Stored(kAccount16), 8, Stored(kClient32));
    // Not decoded: a text that would not decode.
    Row(2, 0, "junk", 8, Stored(kClient32));
    Row(3, 9, "junk", 8, Stored(kClient32));
    SEscrowedKeys keys;
    CApiError error;
    ASSERT_EQ(ReadEscrowedKeys(1, keys, error), EEscrowedKeysResult::Decoded) << error.m_sText;
    EXPECT_EQ(keys.nClientType, 8);
    EXPECT_EQ(Bytes(keys.client, keys.client + keys.nClientLength), kClient32);
    EXPECT_EQ(keys.nAccountType, 6);
    EXPECT_EQ(Bytes(keys.account, keys.account + keys.nAccountLength), kAccount16);
    for (int64_t nClient : {2, 3}) {
        SEscrowedKeys other;
        ASSERT_EQ(ReadEscrowedKeys(nClient, other, error), EEscrowedKeysResult::Decoded) << error.m_sText;
        EXPECT_EQ(Bytes(other.client, other.client + other.nClientLength), kClient32);
        EXPECT_FALSE(other.HasAccountKey());
        EXPECT_EQ(other.nAccountLength, 0u);
    }
}

TEST_F(EscrowedKeysPg, AKeyLongerThanItsTypeIsRefused)
{
    // Type 3 takes 16 key bytes; the client escrowed 32 (and an account key
    // of type 6, 16 bytes, with 32 of them).
    Row(1, 0, "", 3, Stored(kClient32));
    Row(2, 6, Stored(kClient32), 8, Stored(kClient32));
    for (int64_t nClient : {1, 2}) {
        SCOPED_TRACE("client " + std::to_string(nClient));
        SEscrowedKeys refused;
        CApiError error;
        EXPECT_EQ(ReadEscrowedKeys(nClient, refused, error), EEscrowedKeysResult::Failed);
        EXPECT_EQ(error.m_nNumber, KeyNumber("ERR_DATA_DECODE_ERROR"));
        EXPECT_EQ(refused.nClientLength, 0u);
        EXPECT_EQ(refused.nAccountLength, 0u);
        EXPECT_TRUE(AllZero(refused.client, sizeof(refused.client)));
        EXPECT_TRUE(AllZero(refused.account, sizeof(refused.account)));
    }
}

TEST_F(EscrowedKeysPg, AFailedDecodingLeavesNoKeyAndNoKeyTextInTheError)
{
    const std::string sBroken = "aes-256-cbc$00";
    const std::string sGood = Stored(kClient32);
    // A broken client key; a good client key with a broken account key.
    Row(1, 0, "", 8, sBroken);
    Row(2, 8, sBroken, 8, sGood);
    for (int64_t nClient : {1, 2}) {
        SCOPED_TRACE("client " + std::to_string(nClient));
        SEscrowedKeys keys;
        CApiError error;
        EXPECT_EQ(ReadEscrowedKeys(nClient, keys, error), EEscrowedKeysResult::Failed);
        EXPECT_EQ(error.m_nNumber, KeyNumber("ERR_DATA_DECODE_ERROR"));
        EXPECT_EQ(error.m_sText.find(sBroken), std::string::npos) << error.m_sText;
        EXPECT_EQ(error.m_sText.find(sGood.substr(12)), std::string::npos) << error.m_sText;
        EXPECT_TRUE(AllZero(keys.client, sizeof(keys.client)));
        EXPECT_TRUE(AllZero(keys.account, sizeof(keys.account)));
        EXPECT_EQ(keys.nClientLength, 0u);
    }
}

}  // namespace escrowedkeys_test
