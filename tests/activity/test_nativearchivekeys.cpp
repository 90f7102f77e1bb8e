// The start values of a native-archive transfer: configured thread counts
// clamped and summed into the worker count, and the request's key blocks
// deciphered under the installation's key-block transport key, refused
// without the key or with a length byte outside 1 to 112.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity/archiving/nativearchivekeys.h"
#include "api/dataencryption.h"
#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "util/config/keyblocktransportkey.h"

namespace nativearchivekeys_test {
namespace {

// Checks the arithmetic and the refusals behind a native-archive transfer's start values. Block
// builds an enciphered key block with the real AES code under kTransportKey, and DecipherKeyBlocks
// must turn it back into the key or refuse it with a named error. The transport key is state
// shared by the whole process: the fixture sets it before each of its tests and clears it
// afterwards, while Block uses the constant directly. The worker-count test needs no key and so
// runs without the fixture.
const unsigned char kTransportKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A 128-byte block carrying the key as a client enciphers it.
std::vector<char> Block(const std::string& sKey, int nLengthByte = -1000)
{
    // Byte 0 holds the length and the ciphertext starts at byte 1. That leaves 127 bytes, so 112
    // is the largest whole number of 16-byte cipher blocks that fits.
    std::vector<char> block(128, 0);
    // Rounds up to whole cipher blocks: 1 becomes 16, 17 becomes 32 and 112 stays 112. The bytes
    // behind the key are enciphered as zeros.
    const size_t nCiphered = (sKey.size() + 15) / 16 * 16;
    std::vector<unsigned char> plain(nCiphered, 0);
    std::memcpy(plain.data(), sKey.data(), sKey.size());
    CApiError error;
    CAESEncryption cipher(16);
    EXPECT_TRUE(cipher.SetKey(kTransportKey, error) && cipher.SetIV(nullptr, error) &&
                cipher.Encrypt(reinterpret_cast<unsigned char*>(block.data() + 1), plain.data(),
                               static_cast<uint32_t>(nCiphered), error));
    // -1000 lies outside the range of a byte, so it can mean "take the true size" while 0 and 255
    // remain usable as wrong lengths.
    block[0] = static_cast<char>(nLengthByte == -1000 ? static_cast<int>(sKey.size()) : nLengthByte);
    return block;
}

class NativeArchiveKeys : public ::testing::Test {
protected:
    void SetUp() override { SetKeyBlockTransportKey(kTransportKey); }
    void TearDown() override { ClearKeyBlockTransportKey(); }
};

}  // namespace

TEST(NativeArchiveWorkers, ThreadCountsOutsideOneToTenCountAsTwoAndSoDoSumsAboveTen)
{
    // Each count is clamped before the sum is: 0 and 12 both become 2 and give 4, whereas 6 and 5
    // are kept, reach 11 and fall back to 2.
    const struct {
        int64_t nSingle, nMulti, nWorkers;
    } cases[] = {
        {1, 1, 2}, {3, 4, 7}, {0, 12, 4}, {-1, 11, 4}, {6, 5, 2}, {10, 10, 2}, {5, 5, 10}, {1, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nSingle) + "+" + std::to_string(c.nMulti));
        EXPECT_EQ(nativearchive::WorkerCount(c.nSingle, c.nMulti), c.nWorkers);
    }
    EXPECT_EQ(nativearchive::ThreadValue(10), 10);
    EXPECT_EQ(nativearchive::ThreadValue(11), 2);
    EXPECT_EQ(nativearchive::ThreadValue(0), 2);
}

TEST_F(NativeArchiveKeys, BlocksDecipherToTheirKeysWithTheRestZero)
{
    const std::string sAccount(112, 'a');
    const std::string sClient = "client-key-17-by";
    const std::vector<char> account = Block(sAccount);
    // The 16 characters plus "t" make 17, so the key spills into a second cipher block and leaves
    // 15 padding bytes.
    const std::vector<char> client = Block(sClient + "t", 17);
    nativearchive::SPlainKeys keys;
    CApiError error;
    ASSERT_TRUE(nativearchive::DecipherKeyBlocks(3, account.data(), client.data(), keys, error)) << error.m_sText;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.account), 112), sAccount);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.client), 17), sClient + "t");
    for (size_t i = 17; i < 128; ++i)
        ASSERT_EQ(keys.client[i], 0) << "padding after the key at " << i;

    // Without an account key type the account block is not read.
    nativearchive::SPlainKeys clientOnly;
    // A zero block has length byte 0, which is refused when an account key type is given, so
    // success here shows that the block was skipped.
    const std::vector<char> empty(128, 0);
    ASSERT_TRUE(nativearchive::DecipherKeyBlocks(0, empty.data(), client.data(), clientOnly, error)) << error.m_sText;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clientOnly.account), 128), std::string(128, '\0'));
}

TEST_F(NativeArchiveKeys, BadBlocksAndAMissingTransportKeyAreRefusedBeforeDeciphering)
{
    const std::vector<char> good = Block("0123456789abcdef");
    const struct {
        const char* pszCase;
        int32_t nType;
        std::vector<char> account, client;
        const char* pszKey;
    } cases[] = {
        {"client length 0", 0, good, Block("k", 0), "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"},
        {"client length 113", 0, good, Block("k", 113), "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"},
        {"client length byte 255", 0, good, Block("k", 255), "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"},
        {"account length 0 with an account key", 8, Block("k", 0), good, "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"},
        {"account length 120", 1, Block("k", 120), good, "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        nativearchive::SPlainKeys keys;
        CApiError error;
        EXPECT_FALSE(nativearchive::DecipherKeyBlocks(c.nType, c.account.data(), c.client.data(), keys, error));
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        // The last two cases carry a good client block, so zeros here show that a bad account
        // block stops the work before any client key is written.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.client), 128), std::string(128, '\0'));
    }
    // Both blocks are sound, which leaves the cleared key as the only reason to refuse.
    ClearKeyBlockTransportKey();
    nativearchive::SPlainKeys keys;
    CApiError error;
    EXPECT_FALSE(nativearchive::DecipherKeyBlocks(0, good.data(), good.data(), keys, error));
    EXPECT_TRUE(HasKey(error, "QVERR_NATIVE_ARCHIVE_NO_TRANSPORT_KEY")) << error.m_sText;
}

}  // namespace nativearchivekeys_test
