// The library interface of the encryption module: the self-test gate in its
// three states (each state that cannot be left runs in a process of its own,
// as a death test), the objects' answers against OpenSSL on random inputs,
// the CBC and digest edge cases, and concurrent use of the factories.
#include "qvcipher/enclib.h"
#include "qvcipher/encobjects.h"
#include "qvcipher/rng.h"
#include "qvcipher/testswitch.h"

#include "opensslref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace {

// Compared with strcmp, so it must match the library's message letter for letter.
constexpr char kNotYetTested[] = "Library self-test not yet performed";

// Every factory of the interface (slots 1 to 13), by name.
struct Factory {
    const char* name;
    // All factories are brought to one signature: the result is returned as the common releasable
    // base, and the error text comes back through the reference.
    std::function<IEncReleasable*(IEncryptionLibrary*, const char*&)> make;
};

// Exactly 32 bytes with no terminating zero, so it must not be used as a C string. Shorter AES
// keys are prefixes of it: the first 16 bytes for AES-128 and the first 24 for AES-192.
const unsigned char kLibraryKey[32] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
                                'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v'};

// The lambdas capture nothing; they read kLibraryKey directly because it has static storage. A
// factory added to the interface needs a row here, or the refusal checks will not reach it.
const Factory kFactories[] = {
    {"Encryptor_AES128", [](IEncryptionLibrary* l, const char*& e) { return l->Encryptor_AES128(kLibraryKey, e); }},
    {"Encryptor_AES192", [](IEncryptionLibrary* l, const char*& e) { return l->Encryptor_AES192(kLibraryKey, e); }},
    {"Encryptor_AES256", [](IEncryptionLibrary* l, const char*& e) { return l->Encryptor_AES256(kLibraryKey, e); }},
    {"Decryptor_AES128", [](IEncryptionLibrary* l, const char*& e) { return l->Decryptor_AES128(kLibraryKey, e); }},
    {"Decryptor_AES192", [](IEncryptionLibrary* l, const char*& e) { return l->Decryptor_AES192(kLibraryKey, e); }},
    {"Decryptor_AES256", [](IEncryptionLibrary* l, const char*& e) { return l->Decryptor_AES256(kLibraryKey, e); }},
    {"Digest_SHA1", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA1(e); }},
    {"Digest_SHA224", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA224(e); }},
    {"Digest_SHA256", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA256(e); }},
    {"Digest_SHA384", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA384(e); }},
    {"Digest_SHA512", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA512(e); }},
    {"Digest_SHA_HMAC", [](IEncryptionLibrary* l, const char*& e) { return l->Digest_SHA_HMAC(kLibraryKey, 7, e); }},
    {"RNG_AnsiX931_AES", [](IEncryptionLibrary* l, const char*& e) { return l->RNG_AnsiX931_AES(e); }},
};

// ---- States that cannot be left: checked in a child process ----------------

// Collects the failed checks of a child process on stderr; the process exits
// with 0 only when every check held.
class CChildChecks {
public:
    // A failure is recorded and the scenario goes on, so one run of the child can report several
    // failures. The parent learns of them through the exit code and the text on stderr.
    void Check(bool ok, const std::string& what)
    {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
            ++m_nFailed;
        }
    }
    // A null text counts as a failure. The test for null comes first because strcmp must not
    // receive a null pointer.
    void Text(const char* got, const char* want, const std::string& what)
    {
        Check(got && std::strcmp(got, want) == 0,
              what + ": \"" + (got ? got : "(null)") + "\" instead of \"" + want + "\"");
    }
    // Each scenario has to end here. The parent accepts exit code 0 alone, so a single failed
    // check makes the death test fail.
    [[noreturn]] void Exit() { std::exit(m_nFailed == 0 ? 0 : 1); }

private:
    int m_nFailed = 0;
};

// One object of each kind, with every gated operation.
struct ObjectSet {
    // These pointers own nothing. DirectObjects lends the addresses of its members, while
    // FailedRunScenario releases the objects it got from the library itself.
    IEncDataEncryptor* enc;
    IEncDataDecryptor* dec;
    IDataDigester* sha;
    IDataDigester* hmac;
    IEncRandomDataGenerator* rng;
};

// Every gated operation of the set fails with `want` and writes nothing.
void ExpectRefused(CChildChecks& c, const ObjectSet& s, const char* want)
{
    unsigned char in[32] = {}, out[64], iv[16] = {};
    // 0xee differs from the zero input and IV, so a stray write of input bytes or cleared memory
    // would show up in the check at the end.
    std::memset(out, 0xee, sizeof(out));
    const char* e = nullptr;
    c.Check(!s.enc->EncryptECB(in, out, e), "EncryptECB refused");
    c.Text(e, want, "EncryptECB");
    // The text is reset before each operation, so a message left over from the previous refusal
    // cannot satisfy the next check.
    e = nullptr;
    c.Check(!s.enc->EncryptCBC(iv, in, 32, out, e), "EncryptCBC refused");
    c.Text(e, want, "EncryptCBC");
    e = nullptr;
    c.Check(!s.dec->DecryptECB(in, out, e), "DecryptECB refused");
    c.Text(e, want, "DecryptECB");
    e = nullptr;
    c.Check(!s.dec->DecryptCBC(iv, in, 32, out, e), "DecryptCBC refused");
    c.Text(e, want, "DecryptCBC");
    // The plain digest and the HMAC are separate classes, so each has to show that it refuses.
    // GetDigest is called although the append was refused, which tests its own gate.
    for (IDataDigester* d : {s.sha, s.hmac}) {
        e = nullptr;
        c.Check(!d->AppendDigestData(in, 32, e), "AppendDigestData refused");
        c.Text(e, want, "AppendDigestData");
        e = nullptr;
        c.Check(!d->GetDigest(out, e), "GetDigest refused");
        c.Text(e, want, "GetDigest");
    }
    e = nullptr;
    c.Check(!s.rng->GenerateRndBytes(out, 32, e), "GenerateRndBytes refused");
    c.Text(e, want, "GenerateRndBytes");
    // One check after all the operations is enough, because they share this buffer and none of
    // them may touch it.
    c.Check(std::all_of(out, out + sizeof(out), [](unsigned char b) { return b == 0xee; }),
            "a refused operation wrote output");
    // A successful CBC call moves the IV on to the last cipher block, so an IV still at zero shows
    // that the chain did not advance.
    c.Check(std::all_of(iv, iv + 16, [](unsigned char b) { return b == 0; }), "a refused operation changed the IV");
    // The sizes are no computation: they stay available.
    c.Check(s.enc->GetBlockSize() == 16 && s.dec->GetBlockSize() == 16, "GetBlockSize");
    c.Check(s.sha->GetDigestSize() == 32 && s.hmac->GetDigestSize() == 32, "GetDigestSize");
}

void ExpectFactoriesRefused(CChildChecks& c, IEncryptionLibrary* lib, const char* want)
{
    for (const Factory& f : kFactories) {
        // The preset text must be replaced by the refusal message, so a factory that returns null
        // without setting the error fails here.
        const char* e = "preset";
        IEncReleasable* p = f.make(lib, e);
        c.Check(p == nullptr, std::string(f.name) + " made an object");
        c.Text(e, want, f.name);
        // p is normally null, which Release accepts. If a factory wrongly made an object, this
        // still frees it.
        lib->Release(p);
    }
}

// Time callback for the generator below. It sets the first byte only and reads no clock, so it
// brings in no varying input.
void TimeOne(unsigned char* pDT) { pDT[0] = 1; }

// Objects built directly, as the self-tests build theirs.
struct DirectObjects {
    // Building the objects without the factories is what lets ExpectRefused reach the gate inside
    // each operation; before the self-test, a factory would return null and leave nothing to call.
    AESDataEncryptor enc{kLibraryKey, 16};
    AESDataDecryptor dec{kLibraryKey, 16};
    CSha256Digester sha;
    HMAC_SHA_Implementation hmac{kLibraryKey, 16};
    AnsiX_9_31_RNG rng{kLibraryKey, kLibraryKey + 16, TimeOne};
    // The pointers refer to members of this object, so the set must not outlive it.
    ObjectSet Set() { return {&enc, &dec, &sha, &hmac, &rng}; }
};

// Nothing in this scenario runs the self-test, so the library stays in its initial state until the
// process exits.
[[noreturn]] void NotYetTestedScenario()
{
    CChildChecks c;
    IEncryptionLibrary* lib = GetEncryptionInterface();
    c.Text(lib->GetVersion(), "1.0", "GetVersion");
    const char* e = "preset";
    // A true answer here means only that no failure is known, not that the library is ready: the
    // factories called next still refuse.
    c.Check(lib->SelfTestStatusOK(e), "SelfTestStatusOK answers true before any run");
    c.Text(e, "preset", "SelfTestStatusOK left the text alone");
    ExpectFactoriesRefused(c, lib, kNotYetTested);

    DirectObjects direct;
    ExpectRefused(c, direct.Set(), kNotYetTested);

    // The self-testing flag opens the same objects.
    direct.enc.setSelfTesting();
    unsigned char block[16] = {}, out[16];
    // The same encryptor was refused a moment ago, so the gate is consulted on each operation and
    // not fixed when the object is constructed.
    c.Check(direct.enc.EncryptECB(block, out, e), "a self-testing object works before the run");
    c.Exit();
}

// With bPassFirst the library is opened first and objects are taken from it, so the later failure
// has to reach objects already handed out. Without it, the very first run is the one that fails.
[[noreturn]] void FailedRunScenario(bool bPassFirst)
{
    CChildChecks c;
    IEncryptionLibrary* lib = GetEncryptionInterface();
    const char* e = nullptr;
    // Starts with null pointers and stays so when bPassFirst is false; the set is then not used.
    ObjectSet before{};
    if (bPassFirst) {
        c.Check(lib->PerformSelfTest(e), "first run passes");
        before = {lib->Encryptor_AES128(kLibraryKey, e), lib->Decryptor_AES256(kLibraryKey, e), lib->Digest_SHA256(e),
                  lib->Digest_SHA_HMAC(kLibraryKey, 16, e), lib->RNG_AnsiX931_AES(e)};
        c.Check(before.enc && before.dec && before.sha && before.hmac && before.rng, "objects made");
        // Leaves early because ExpectRefused calls through these pointers without testing them for
        // null.
        if (!(before.enc && before.dec && before.sha && before.hmac && before.rng))
            c.Exit();
    }

    // Makes known-answer test 3 fail in the next run. The fault and the closed state it leads to
    // stay in this child process.
    SetKATFault(3);
    e = "preset";
    c.Check(!lib->PerformSelfTest(e), "the run with a broken AES-256 fails");
    c.Text(e, "KAT 3: AES-256", "PerformSelfTest");
    // The count starts again with each run. Even after a complete first run it must read 3 here,
    // for tests 1, 2 and the failing 3.
    c.Check(KATTestsStarted() == 3, "the run stopped at KAT 3");

    // Repaired or not, the library stays closed and never runs the tests again.
    SetKATFault(0);
    e = "preset";
    c.Check(!lib->PerformSelfTest(e), "a later run fails at once");
    c.Text(e, "KAT 3: AES-256", "second PerformSelfTest");
    // The fault has been removed, so a real second run would have passed test 3 and counted
    // further. An unchanged 3 shows that the stored failure was returned without testing.
    c.Check(KATTestsStarted() == 3, "the tests were run again");
    e = "preset";
    // Unlike the state before any run, a failed library answers false and also fills in the name
    // of the failed test.
    c.Check(!lib->SelfTestStatusOK(e), "SelfTestStatusOK reports the failure");
    c.Text(e, "KAT 3: AES-256", "SelfTestStatusOK");
    ExpectFactoriesRefused(c, lib, "KAT 3: AES-256");

    // These objects are constructed after the failure, so building one directly does not get round
    // the closed state.
    DirectObjects direct;
    ExpectRefused(c, direct.Set(), "KAT 3: AES-256");
    if (bPassFirst) {
        // These objects worked under the passed library. Their refusal now shows that they look at
        // the current library state and not at the state in which they were made.
        ExpectRefused(c, before, "KAT 3: AES-256");
        // The list type is spelled out because the pointers have different types, from which a
        // plain braced list could not be deduced. Releasing must still work although the library
        // is closed.
        for (IEncReleasable* p : std::initializer_list<IEncReleasable*>{before.enc, before.dec, before.sha,
                                                                        before.hmac, before.rng})
            lib->Release(p);
    }
    c.Exit();
}

// The threadsafe style starts the test binary anew for the child. A plain fork would copy the
// parent's memory, including any self-test result already stored there. Googletest also runs
// suites whose names end in DeathTest before the others.
class LibraryDeathTest : public ::testing::Test {
protected:
    // A fresh process for each: the library state starts as loaded.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LibraryDeathTest, RefusesEverythingBeforeTheSelfTest)
{
    EXPECT_EXIT(NotYetTestedScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryDeathTest, FailedFirstRunClosesTheLibraryForGood)
{
    EXPECT_EXIT(FailedRunScenario(false), ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryDeathTest, FailedLaterRunStopsObjectsMadeBefore)
{
    EXPECT_EXIT(FailedRunScenario(true), ::testing::ExitedWithCode(0), "");
}

// ---- The passed library ------------------------------------------------------

class LibraryTest : public ::testing::Test {
protected:
    // Runs once before the first test of this suite. The factories return null until a run has
    // passed, so the tests below depend on it.
    static void SetUpTestSuite()
    {
        const char* error = nullptr;
        ASSERT_TRUE(GetEncryptionInterface()->PerformSelfTest(error)) << error;
    }

    IEncryptionLibrary* lib = GetEncryptionInterface();
    // Googletest builds a new fixture for each test, so each one starts from the same seed and its
    // inputs do not depend on which tests ran before.
    std::mt19937 rng{12345};
};

// Releases an object of the library at the end of a scope.
template <class T>
std::unique_ptr<T, std::function<void(T*)>> Owned(T* p)
{
    // Library objects go back through Release and not through delete. A unique_ptr does not call
    // its deleter for a null pointer, so the result of a failed factory can be wrapped first and
    // tested afterwards.
    return {p, [](T* q) { GetEncryptionInterface()->Release(q); }};
}

// Sizes other than 16 and 24 go to AES-256, so the key must then hold 32 bytes. The callers pass
// 16, 24 or 32.
IEncDataEncryptor* MakeEncryptor(IEncryptionLibrary* lib, const Bytes& key, const char*& e)
{
    return key.size() == 16   ? lib->Encryptor_AES128(key.data(), e)
           : key.size() == 24 ? lib->Encryptor_AES192(key.data(), e)
                              : lib->Encryptor_AES256(key.data(), e);
}

IEncDataDecryptor* MakeDecryptor(IEncryptionLibrary* lib, const Bytes& key, const char*& e)
{
    return key.size() == 16   ? lib->Decryptor_AES128(key.data(), e)
           : key.size() == 24 ? lib->Decryptor_AES192(key.data(), e)
                              : lib->Decryptor_AES256(key.data(), e);
}

TEST_F(LibraryTest, InterfaceIsTheOneLibraryObject)
{
    EXPECT_EQ(lib, GetEncryptionInterface());
    // The cast converts to the interface base, so that both sides are compared as pointers of the
    // same type.
    EXPECT_EQ(lib, static_cast<IEncryptionLibrary*>(&g_FIPSEncryptionLibrary));
    EXPECT_STREQ(lib->GetVersion(), "1.0");
    const char* error = "preset";
    EXPECT_TRUE(lib->SelfTestStatusOK(error));
    EXPECT_TRUE(g_FIPSEncryptionLibrary.SelfTestOK(error));
    lib->Release(nullptr);

    // A later run runs the tests again.
    EXPECT_TRUE(lib->PerformSelfTest(error)) << error;
    // The suite setup has already made one complete run. A result of 24 and not 48 shows that the
    // counter covers the latest run only.
    EXPECT_EQ(KATTestsStarted(), 24);
}

TEST_F(LibraryTest, AesObjectsMatchOpenSSL)
{
    for (size_t keySize : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE("key " + std::to_string(keySize) + " trial " + std::to_string(trial));
            const Bytes key = RandomBytes(rng, keySize), iv0 = RandomBytes(rng, 16);
            // Gives 0 to 39 whole blocks, so the empty message occurs too. It must succeed and
            // leave the IV alone.
            const Bytes msg = RandomBytes(rng, 16 * (rng() % 40));
            const char* e = nullptr;
            auto enc = Owned(MakeEncryptor(lib, key, e));
            auto dec = Owned(MakeDecryptor(lib, key, e));
            ASSERT_TRUE(enc && dec) << e;
            EXPECT_EQ(enc->GetBlockSize(), 16u);
            EXPECT_EQ(dec->GetBlockSize(), 16u);

            const Bytes want = ref::AesCbc(true, key, iv0, msg);
            Bytes iv = iv0, cipher = msg;  // in place
            // Input and output are the same buffer here, while the decryption below writes to a
            // separate one; both uses are thus covered.
            ASSERT_TRUE(enc->EncryptCBC(iv.data(), cipher.data(), uint32_t(cipher.size()), cipher.data(), e)) << e;
            EXPECT_EQ(ToHex(cipher), ToHex(want));
            // The IV ends as the last cipher block.
            EXPECT_EQ(ToHex(iv), ToHex(msg.empty() ? iv0 : Bytes(want.end() - 16, want.end())));

            Bytes plain(msg.size());
            // The encryption has overwritten iv with the last cipher block, so decryption needs
            // the original value again.
            iv = iv0;
            ASSERT_TRUE(dec->DecryptCBC(iv.data(), cipher.data(), uint32_t(cipher.size()), plain.data(), e)) << e;
            EXPECT_EQ(ToHex(plain), ToHex(msg));
            // Decryption leaves the last block of its input in the IV, not of its output. The
            // empty case is split off because there is no last block to step back to.
            EXPECT_EQ(ToHex(iv), ToHex(msg.empty() ? iv0 : Bytes(cipher.end() - 16, cipher.end())));

            unsigned char block[16];
            ASSERT_TRUE(enc->EncryptECB(iv0.data(), block, e)) << e;
            EXPECT_EQ(ToHex(block, 16), ToHex(ref::AesEcbBlock(true, key, iv0.data())));
            // Decrypts the random block itself and not the cipher block just made. The result is
            // compared with OpenSSL, so an encryptor and decryptor that were wrong in matching
            // ways would still be caught.
            ASSERT_TRUE(dec->DecryptECB(iv0.data(), block, e)) << e;
            EXPECT_EQ(ToHex(block, 16), ToHex(ref::AesEcbBlock(false, key, iv0.data())));
        }
    }
}

TEST_F(LibraryTest, ConsecutiveCbcCallsContinueOneChain)
{
    const Bytes key = RandomBytes(rng, 32), iv0 = RandomBytes(rng, 16), msg = RandomBytes(rng, 48);
    const char* e = nullptr;
    auto enc = Owned(lib->Encryptor_AES256(key.data(), e));
    auto dec = Owned(lib->Decryptor_AES256(key.data(), e));
    ASSERT_TRUE(enc && dec) << e;

    Bytes iv = iv0, out(48);
    ASSERT_TRUE(enc->EncryptCBC(iv.data(), msg.data(), 32, out.data(), e));
    // The first call left cipher block 2 in iv, which is just what block 3 must be chained to.
    // Resetting the IV between the calls would change the last 16 bytes.
    ASSERT_TRUE(enc->EncryptCBC(iv.data(), msg.data() + 32, 16, out.data() + 32, e));
    EXPECT_EQ(ToHex(out), ToHex(ref::AesCbc(true, key, iv0, msg)));

    Bytes back(48);
    iv = iv0;
    // Decryption is split after 16 bytes and not after 32, so the result must not depend on using
    // the same portions as encryption.
    ASSERT_TRUE(dec->DecryptCBC(iv.data(), out.data(), 16, back.data(), e));
    ASSERT_TRUE(dec->DecryptCBC(iv.data(), out.data() + 16, 32, back.data() + 16, e));
    EXPECT_EQ(ToHex(back), ToHex(msg));
}

TEST_F(LibraryTest, CbcLengthMustBeWholeBlocks)
{
    const char* e = nullptr;
    auto enc = Owned(lib->Encryptor_AES128(kLibraryKey, e));
    auto dec = Owned(lib->Decryptor_AES128(kLibraryKey, e));
    ASSERT_TRUE(enc && dec) << e;
    const Bytes iv0 = RandomBytes(rng, 16), in = RandomBytes(rng, 32);

    // Length 0 is a valid request that does nothing. 20 and 33 contain whole blocks plus a
    // remainder, and must be refused outright instead of having their whole blocks processed.
    const struct {
        uint32_t length;
        bool ok;
    } cases[] = {{0, true}, {1, false}, {15, false}, {20, false}, {33, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        for (bool encrypt : {true, false}) {
            // Fresh copies for each direction, so a change made by one call cannot be hidden or
            // caused by the other.
            Bytes iv = iv0, out(48, 0xee);
            e = "preset";
            const bool ok = encrypt ? enc->EncryptCBC(iv.data(), in.data(), c.length, out.data(), e)
                                    : dec->DecryptCBC(iv.data(), in.data(), c.length, out.data(), e);
            EXPECT_EQ(ok, c.ok);
            if (!c.ok) {
                // The text names the direction that failed. It is not checked for length 0, where
                // the call succeeds.
                EXPECT_STREQ(e, encrypt ? "Failure returned from 'aes_cbc_encrypt'"
                                        : "Failure returned from 'aes_cbc_decrypt'");
            }
            // Nothing processed: IV and output as they were.
            EXPECT_EQ(iv, iv0);
            EXPECT_EQ(out, Bytes(48, 0xee));
        }
    }
}

TEST_F(LibraryTest, KeyLengthSelectsTheCipher)
{
    // 16 and 24 select AES-128 and AES-192; any other length AES-256 over 32
    // key bytes.
    const Bytes key(kLibraryKey, kLibraryKey + 32);
    const Bytes block = RandomBytes(rng, 16);
    // The second number is how many key bytes the reference cipher gets. Length 0 therefore still
    // reads 32 bytes of the key, and length 64 reads no more than those 32.
    const struct {
        uint32_t length;
        size_t used;
    } cases[] = {{16, 16}, {24, 24}, {32, 32}, {0, 32}, {20, 32}, {64, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        AESDataEncryptor enc(kLibraryKey, c.length);
        AESDataDecryptor dec(kLibraryKey, c.length);
        enc.setSelfTesting();
        dec.setSelfTesting();
        const Bytes used(key.begin(), key.begin() + c.used);
        unsigned char out[16];
        const char* e = nullptr;
        ASSERT_TRUE(enc.EncryptECB(block.data(), out, e));
        EXPECT_EQ(ToHex(out, 16), ToHex(ref::AesEcbBlock(true, used, block.data())));
        ASSERT_TRUE(dec.DecryptECB(block.data(), out, e));
        EXPECT_EQ(ToHex(out, 16), ToHex(ref::AesEcbBlock(false, used, block.data())));
    }
}

// A digester of the library with the reference that checks it.
struct DigestCase {
    // Both functions take the key, so HMAC fits the same table; the plain SHA rows ignore it. The
    // size is used for the output buffers as well as for the GetDigestSize check.
    const char* name;
    uint32_t size;
    std::function<IDataDigester*(IEncryptionLibrary*, const Bytes& key, const char*&)> make;
    std::function<Bytes(const Bytes& key, const Bytes& msg)> reference;
};

// The digest size selects the algorithm: 20 means SHA-1, 28 SHA-224, 32 SHA-256, 48 SHA-384 and 64
// SHA-512.
Bytes ShaRef(size_t size, const Bytes& msg) { return ref::Sha(size, msg.data(), msg.size()); }

const DigestCase kDigests[] = {
    {"SHA-1", 20, [](IEncryptionLibrary* l, const Bytes&, const char*& e) { return l->Digest_SHA1(e); },
     [](const Bytes&, const Bytes& m) { return ShaRef(20, m); }},
    {"SHA-224", 28, [](IEncryptionLibrary* l, const Bytes&, const char*& e) { return l->Digest_SHA224(e); },
     [](const Bytes&, const Bytes& m) { return ShaRef(28, m); }},
    {"SHA-256", 32, [](IEncryptionLibrary* l, const Bytes&, const char*& e) { return l->Digest_SHA256(e); },
     [](const Bytes&, const Bytes& m) { return ShaRef(32, m); }},
    {"SHA-384", 48, [](IEncryptionLibrary* l, const Bytes&, const char*& e) { return l->Digest_SHA384(e); },
     [](const Bytes&, const Bytes& m) { return ShaRef(48, m); }},
    {"SHA-512", 64, [](IEncryptionLibrary* l, const Bytes&, const char*& e) { return l->Digest_SHA512(e); },
     [](const Bytes&, const Bytes& m) { return ShaRef(64, m); }},
    {"HMAC-SHA-256", 32,
     [](IEncryptionLibrary* l, const Bytes& k, const char*& e) {
         return l->Digest_SHA_HMAC(k.data(), uint32_t(k.size()), e);
     },
     [](const Bytes& k, const Bytes& m) { return ref::HmacSha256(k.data(), k.size(), m.data(), m.size()); }},
};

TEST_F(LibraryTest, DigestersMatchOpenSSL)
{
    // Lengths around the 64- and 128-byte block boundaries, then random ones;
    // HMAC keys around the 64-byte key block.
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4099};
    // SHA-256 padding adds at least 9 bytes, so a message of 55 bytes still fits one 64-byte block
    // (55 + 1 + 8) while 56 needs a second. With 128-byte blocks the same step lies between 111
    // (111 + 1 + 16) and 112.
    const size_t keyLengths[] = {0, 3, 32, 64, 65, 200};
    for (const DigestCase& d : kDigests) {
        for (size_t i = 0; i < std::size(lengths); ++i) {
            SCOPED_TRACE(std::string(d.name) + " length " + std::to_string(lengths[i]));
            // The key lengths repeat every six messages: message length 64 at index 5 gets a
            // 200-byte key, and length 65 at index 6 starts again with the empty key.
            const Bytes key = RandomBytes(rng, keyLengths[i % std::size(keyLengths)]);
            const Bytes msg = RandomBytes(rng, lengths[i]);
            const char* e = nullptr;
            auto dg = Owned(d.make(lib, key, e));
            ASSERT_TRUE(dg) << e;
            EXPECT_EQ(dg->GetDigestSize(), d.size);
            // The message in random portions.
            for (size_t pos = 0; pos < msg.size();) {
                // The portion can be 0, so empty appends in the middle of a message are tried as
                // well. The loop then simply draws again.
                const size_t n = std::min<size_t>(msg.size() - pos, rng() % 150);
                ASSERT_TRUE(dg->AppendDigestData(msg.data() + pos, uint32_t(n), e)) << e;
                pos += n;
            }
            // One guard byte follows the digest. It is removed again before the comparison with
            // the reference.
            Bytes out(d.size + 1, 0xee);
            ASSERT_TRUE(dg->GetDigest(out.data(), e)) << e;
            EXPECT_EQ(out.back(), 0xee) << "wrote past the digest";
            out.pop_back();
            EXPECT_EQ(ToHex(out), ToHex(d.reference(key, msg)));
        }
    }
}

TEST_F(LibraryTest, DigestAfterGetDigestIsKeptAndTheMessageClosed)
{
    const Bytes key = RandomBytes(rng, 16), msg = RandomBytes(rng, 100);
    for (const DigestCase& d : kDigests) {
        SCOPED_TRACE(d.name);
        const char* e = nullptr;
        auto dg = Owned(d.make(lib, key, e));
        ASSERT_TRUE(dg) << e;
        ASSERT_TRUE(dg->AppendDigestData(msg.data(), uint32_t(msg.size()), e));
        Bytes first(d.size), second(d.size);
        ASSERT_TRUE(dg->GetDigest(first.data(), e));
        // The second call must return the stored result. Finishing the hash again would pad the
        // message a second time and give another value.
        ASSERT_TRUE(dg->GetDigest(second.data(), e));
        EXPECT_EQ(first, second);
        EXPECT_FALSE(dg->AppendDigestData(msg.data(), 1, e));
        EXPECT_STREQ(e, "Digest already finished; release the digester");
        // Asks once more after the refused append, so this also proves that the extra byte did not
        // reach the digest.
        ASSERT_TRUE(dg->GetDigest(second.data(), e));
        EXPECT_EQ(ToHex(second), ToHex(d.reference(key, msg)));
    }
}

TEST_F(LibraryTest, FactoriesServeManyThreadsAtOnce)
{
    constexpr int kThreads = 8, kRounds = 50;
    std::vector<std::thread> threads;
    // Each thread writes its own element and no other, so no lock is needed. The vector has its
    // full size before the first thread starts and does not move.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own generator, seeded with its index, because the fixture's rng
            // cannot be shared without a lock. The index is captured by value since the loop goes
            // on changing it.
            std::mt19937 local(t);
            for (int r = 0; r < kRounds; ++r) {
                const Bytes key = RandomBytes(local, 32), iv = RandomBytes(local, 16),
                            msg = RandomBytes(local, 64);
                const char* e = nullptr;
                IEncDataEncryptor* enc = lib->Encryptor_AES256(key.data(), e);
                IDataDigester* sha = lib->Digest_SHA512(e);
                IEncRandomDataGenerator* gen = lib->RNG_AnsiX931_AES(e);
                // ivw is a writable copy: EncryptCBC overwrites the IV, and the reference below
                // still needs the original.
                Bytes cipher(64), digest(64), random(32), ivw = iv;
                // The null tests come first, and the chain stops at the first failure, so no call
                // goes through a pointer that a factory failed to deliver.
                const bool ok = enc && sha && gen &&
                                enc->EncryptCBC(ivw.data(), msg.data(), 64, cipher.data(), e) &&
                                sha->AppendDigestData(msg.data(), 64, e) && sha->GetDigest(digest.data(), e) &&
                                gen->GenerateRndBytes(random.data(), 32, e);
                // The cipher text and digest are compared with OpenSSL. The random bytes have no
                // expected value, so only the success of the call counts for them.
                if (!ok || cipher != ref::AesCbc(true, key, iv, msg) || digest != ShaRef(64, msg))
                    ++mismatches[t];
                // The objects are released whether or not the round succeeded, and a null pointer
                // is harmless here.
                lib->Release(enc);
                lib->Release(sha);
                lib->Release(gen);
            }
        });
    // The threads use the locals of this test by reference, so all must have ended before the
    // counts are read and the locals go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

} // namespace
