// The known-answer self-tests: every stored answer recomputed with OpenSSL,
// the inputs as the module describes them, a clean run, and a failure at
// each test that stops the run there with that test's text.
#include "qvcipher/enclib.h"
#include "qvcipher/selftest.h"
#include "qvcipher/testswitch.h"

#include "opensslref.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Bytes ToBytes(KATBytes b) { return Bytes(b.begin(), b.end()); }

std::string Text(KATBytes b) { return std::string(b.begin(), b.end()); }

// True when every byte lies in 0x20 to 0x7e, the printable ASCII range, and so also true for an
// empty span. The tests apply it to keys, IVs and seeds, not to answers, which may hold any byte.
bool Printable(KATBytes b)
{
    for (unsigned char c : b)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// Holds a fault at test n for one scope. The destructor sets the fault number back to 0, so a run
// leaves no fault behind for the next pass of a loop or for later tests, even when a fatal
// assertion leaves the scope early.
class KATFaultGuard {
public:
    explicit KATFaultGuard(int n) { SetKATFault(n); }
    ~KATFaultGuard() { SetKATFault(0); }
};

TEST(KnownAnswerVectors, CipherAnswersAreOpenSSLsCbcOfTheMessage)
{
    for (const CipherKAT& kat : g_CipherKATs) {
        SCOPED_TRACE("KAT " + std::to_string(kat.nNumber));
        const Bytes key = ToBytes(kat.key), iv = ToBytes(kat.iv), data = ToBytes(kat.data);
        EXPECT_TRUE(Printable(kat.key) && Printable(kat.iv));
        // Both stored answers start from the same message: enc is the message encrypted and dec is
        // the message itself run through decryption, as if it were cipher text. The two directions
        // are thus tested independently, and neither needs the other's result.
        EXPECT_EQ(ToHex(ref::AesCbc(true, key, iv, data)), ToHex(ToBytes(kat.enc)));
        EXPECT_EQ(ToHex(ref::AesCbc(false, key, iv, data)), ToHex(ToBytes(kat.dec)));
        // Decrypting the cipher text instead of the message gives the
        // message back, which is not the stored answer.
        EXPECT_NE(ToHex(data), ToHex(ToBytes(kat.dec)));
    }
}

TEST(KnownAnswerVectors, CipherInputsFollowTheTestPlan)
{
    // Indexed by n - 1, as is the table: three rounds of the AES-128, AES-192 and AES-256 key
    // sizes in bytes.
    const size_t keySizes[] = {16, 24, 32, 16, 24, 32, 16, 24, 32};
    for (int n = 1; n <= 9; ++n) {
        const CipherKAT& kat = g_CipherKATs[n - 1];
        SCOPED_TRACE("KAT " + std::to_string(n));
        EXPECT_EQ(kat.nNumber, n);
        EXPECT_EQ(kat.key.size(), keySizes[n - 1]);
        EXPECT_EQ(kat.iv.size(), 16u);
        // The text has 21 characters, and 11 question marks bring it to 32 bytes, two AES blocks.
        // The 64-byte messages are four blocks each.
        const std::string message = n <= 3 ? "This is a test string" + std::string(11, '?')
                                    : n <= 6 ? std::string(64, 'x')
                                             : std::string(64, 'y');
        EXPECT_EQ(Text(kat.data), message);
        // Answers as long as the message mean that no padding block is added, which works only
        // because each message is a whole number of 16-byte blocks.
        EXPECT_EQ(kat.enc.size(), message.size());
        EXPECT_EQ(kat.dec.size(), message.size());
    }
    // Tests 1-3 share one IV, tests 4-9 a second one; 7-9 reuse the keys of 4-6.
    EXPECT_EQ(Text(g_CipherKATs[0].iv), Text(g_CipherKATs[2].iv));
    EXPECT_NE(Text(g_CipherKATs[0].iv), Text(g_CipherKATs[3].iv));
    EXPECT_EQ(Text(g_CipherKATs[3].iv), Text(g_CipherKATs[8].iv));
    // Test n sits at index n - 1 and its partner n - 3 at index n - 4, so test 7 (index 6) is
    // compared with test 4 (index 3).
    for (int n = 7; n <= 9; ++n)
        EXPECT_EQ(Text(g_CipherKATs[n - 1].key), Text(g_CipherKATs[n - 4].key));
}

TEST(KnownAnswerVectors, DigestAndHmacAnswersAreOpenSSLs)
{
    // Digest sizes in bytes in the order the tests run through the algorithms, SHA-1 first and
    // SHA-512 last.
    const size_t sizes[] = {20, 28, 32, 48, 64};
    for (int n = 10; n <= 21; ++n) {
        const DigestKAT& kat = g_DigestKATs[n - 10];
        SCOPED_TRACE("KAT " + std::to_string(n));
        EXPECT_EQ(kat.nNumber, n);
        if (n <= 19) {
            EXPECT_FALSE(kat.bHmac);
            // The five algorithms come round twice: n = 10 and n = 15 both give index 0 (20
            // bytes), n = 14 and n = 19 both give index 4 (64 bytes).
            EXPECT_EQ(kat.signature.size(), sizes[(n - 10) % 5]);
            // The 64 letters fill exactly one block of SHA-1, SHA-224 and SHA-256, so their
            // padding needs a second block, while for SHA-384 and SHA-512 they are half a block.
            EXPECT_EQ(Text(kat.data), n <= 14 ? std::string("FIPS 140-2") : std::string(64, 'a'));
            // The reference picks its algorithm by digest size, so the length of the stored answer
            // decides what is computed. That is why the length is checked against the expected one
            // first.
            EXPECT_EQ(ToHex(ref::Sha(kat.signature.size(), kat.data.data(), kat.data.size())),
                      ToHex(ToBytes(kat.signature)));
        } else {
            EXPECT_TRUE(kat.bHmac);
            EXPECT_TRUE(Printable(kat.key));
            EXPECT_EQ(kat.key.size(), n == 20 ? 3u : 16u);
            EXPECT_EQ(Text(kat.data), n == 20 ? std::string("string") : std::string(32, 'x'));
            EXPECT_EQ(ToHex(ref::HmacSha256(kat.key.data(), kat.key.size(), kat.data.data(), kat.data.size())),
                      ToHex(ToBytes(kat.signature)));
        }
    }
}

TEST(KnownAnswerVectors, GeneratorAnswersAreX931WithTheFirstBlockWithheld)
{
    const size_t lengths[] = {32, 32, 64};
    for (int n = 22; n <= 24; ++n) {
        const RngKAT& kat = g_RngKATs[n - 22];
        SCOPED_TRACE("KAT " + std::to_string(n));
        EXPECT_EQ(kat.nNumber, n);
        EXPECT_EQ(kat.key.size(), 16u);
        EXPECT_EQ(kat.seed.size(), 16u);
        EXPECT_TRUE(Printable(kat.key) && Printable(kat.seed));
        // Fatal, because the number of reference blocks below is derived from this size.
        ASSERT_EQ(kat.rndData.size(), lengths[n - 22]);

        // The date/time function writes vector n, whatever the buffer held.
        EXPECT_EQ(ToHex(ToBytes(kat.timeStr)), ToHex(ref::CounterVector(n)));
        unsigned char dt[16] = {};
        kat.fnTime(dt);
        EXPECT_EQ(ToHex(dt, 16), ToHex(ToBytes(kat.timeStr)));

        // One block more than the answer holds, for the withheld one: 32 bytes take 3 blocks and
        // 64 bytes take 5.
        const size_t blocks = kat.rndData.size() / 16 + 1;
        // The callback ignores the block index, so every block uses the same date/time vector.
        const auto all = ref::X931Blocks(ToBytes(kat.key), ToBytes(kat.seed), blocks,
                                         [&](size_t) { return ToBytes(kat.timeStr); });
        // Two candidates of the answer's length from the same blocks. With three blocks, withheld
        // is R2 R3 and notWithheld is R1 R2.
        Bytes withheld, notWithheld;
        for (size_t b = 0; b < blocks; ++b) {
            if (b > 0)
                withheld.insert(withheld.end(), all[b].begin(), all[b].end());
            if (b + 1 < blocks)
                notWithheld.insert(notWithheld.end(), all[b].begin(), all[b].end());
        }
        EXPECT_EQ(ToHex(withheld), ToHex(ToBytes(kat.rndData)));
        // A generator that let its first block out would fail the test.
        EXPECT_NE(ToHex(notWithheld), ToHex(ToBytes(kat.rndData)));
    }
}

TEST(PerformKAT, AllTestsPassAndLeaveUnknown)
{
    // A preset text shows that PerformKAT sets the message itself, even when it succeeds.
    const char* error = "preset";
    EXPECT_TRUE(g_FIPSEncryptionLibrary.PerformKAT(error));
    EXPECT_STREQ(error, "Unknown");
    EXPECT_EQ(KATTestsStarted(), 24);
    // Each test on its own, too.
    for (const KATEntry& test : g_KATs)
        EXPECT_TRUE(test.fnTest()) << test.pFailure;
}

TEST(PerformKAT, FirstFailureStopsTheRunWithItsName)
{
    // The library's state as the cases before this one left it.
    const char* pszBefore = nullptr;
    // Taken before any fault is set and compared at the end, so the test holds whether or not a
    // self-test has already passed in this process.
    const bool bPassedBefore = g_FIPSEncryptionLibrary.SelfTestOK(pszBefore);
    const char* const names[24] = {
        "KAT 1: AES-128",  "KAT 2: AES-192",  "KAT 3: AES-256",      "KAT 4: AES-128",
        "KAT 5: AES-192",  "KAT 6: AES-256",  "KAT 7: AES-128",      "KAT 8: AES-192",
        "KAT 9: AES-256",  "KAT 10: SHA-1",   "KAT 11: SHA-224",     "KAT 12: SHA-256",
        "KAT 13: SHA-384", "KAT 14: SHA-512", "KAT 15: SHA-1",       "KAT 16: SHA-224",
        "KAT 17: SHA-256", "KAT 18: SHA-384", "KAT 19: SHA-512",     "KAT 20: HMAC-SHA-256",
        "KAT 21: HMAC-SHA-256", "KAT 22: RNG", "KAT 23: RNG", "KAT 24: RNG"};
    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE("fault at " + std::to_string(n));
        // Declared inside the loop body, so the fault is cleared before the next n is set and
        // before the state checks after the loop.
        KATFaultGuard fault(n);
        const char* error = "preset";
        EXPECT_FALSE(g_FIPSEncryptionLibrary.PerformKAT(error));
        EXPECT_STREQ(error, names[n - 1]);
        // The count includes the failing test: a fault at 3 gives 3, and tests 4 to 24 are not
        // started.
        EXPECT_EQ(KATTestsStarted(), n) << "tests after the failing one ran";
        // The fault is still set here, so the test fails when called directly as well, not just
        // within the run.
        EXPECT_FALSE(g_KATs[n - 1].fnTest());
    }
    // PerformKAT changed no library state (a library still untested stays
    // so; one that passed a run stays open).
    const char* error = nullptr;
    EXPECT_TRUE(g_FIPSEncryptionLibrary.SelfTestStatusOK(error));
    EXPECT_EQ(g_FIPSEncryptionLibrary.SelfTestOK(error), bPassedBefore);
    // The text is compared only for a library that had not passed, where SelfTestOK gives the
    // reason for its refusal.
    if (!bPassedBefore) {
        EXPECT_STREQ(error, pszBefore);
    }
}

} // namespace
