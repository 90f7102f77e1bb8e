// The known-answer test runners and PerformKAT.
#include "qvcipher/selftest.h"

#include "qvcipher/enclib.h"
#include "qvcipher/encobjects.h"
#include "qvcipher/testswitch.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::atomic<int> g_nFaultyKAT{0};
std::atomic<int> g_nKATsStarted{0};

// Compares a whole output buffer with the stored answer.  The test switch
// makes one test see a mismatch, as a broken primitive would produce.
bool SameAnswer(int nKAT, const unsigned char* pGot, KATBytes want)
{
    // Reads want.size() bytes from pGot, so the caller's buffer must be at least as long as the
    // stored answer.
    const bool same = std::memcmp(pGot, want.data(), want.size()) == 0;
    return same && g_nFaultyKAT.load() != nKAT;
}

uint32_t Size(KATBytes b)
{
    return static_cast<uint32_t>(b.size());
}

// Builds an object and marks it as serving the self-test.
template <class T, class... Args>
std::unique_ptr<T> MakeSelfTesting(Args... args)
{
    auto p = std::make_unique<T>(args...);
    // Operations are refused until the self-test has passed, yet these objects have to work while
    // it is still running, so the mark is set before the first use.
    p->setSelfTesting();
    return p;
}

// The self-testing SHA digester of a digest size; null for any other size.
std::unique_ptr<IDataDigester> SelfTestingSha(size_t nSize)
{
    // The five sizes differ, so the length of the answer alone picks the algorithm. HMAC-SHA-256
    // also gives 32 bytes and is therefore chosen by a flag in RunDigestKAT.
    switch (nSize) {
    case SHA1_DIGEST_SIZE: return MakeSelfTesting<CSha1Digester>();
    case SHA224_DIGEST_SIZE: return MakeSelfTesting<CSha224Digester>();
    case SHA256_DIGEST_SIZE: return MakeSelfTesting<CSha256Digester>();
    case SHA384_DIGEST_SIZE: return MakeSelfTesting<CSha384Digester>();
    case SHA512_DIGEST_SIZE: return MakeSelfTesting<CSha512Digester>();
    }
    return nullptr;
}

} // namespace

void SetKATFault(int nKat)
{
    g_nFaultyKAT.store(nKat);
}

int KATTestsStarted()
{
    return g_nKATsStarted.load();
}

bool RunCipherKAT(const CipherKAT& kat)
{
    auto enc = MakeSelfTesting<AESDataEncryptor>(kat.key.data(), Size(kat.key));
    auto dec = MakeSelfTesting<AESDataDecryptor>(kat.key.data(), Size(kat.key));
    const char* error = nullptr;
    unsigned char iv[16];
    std::vector<unsigned char> work(kat.data.begin(), kat.data.end());

    // CBC overwrites the IV with the last cipher block, so the test works on a copy and loads it
    // afresh before decrypting.
    std::memcpy(iv, kat.iv.data(), sizeof(iv));
    // Input and output are the same buffer, so the test also covers in-place operation.
    if (!enc->EncryptCBC(iv, work.data(), Size(kat.data), work.data(), error) ||
        !SameAnswer(kat.nNumber, work.data(), kat.enc))
        return false;

    // The message again, not the cipher text: Dec is the decryption of Data.
    std::memcpy(iv, kat.iv.data(), sizeof(iv));
    work.assign(kat.data.begin(), kat.data.end());
    return dec->DecryptCBC(iv, work.data(), Size(kat.data), work.data(), error) &&
           SameAnswer(kat.nNumber, work.data(), kat.dec);
}

bool RunDigestKAT(const DigestKAT& kat)
{
    std::unique_ptr<IDataDigester> digester =
        kat.bHmac ? MakeSelfTesting<HMAC_SHA_Implementation>(kat.key.data(), Size(kat.key))
                  : SelfTestingSha(kat.signature.size());
    // Catches an answer of unsupported length, and an HMAC answer that is not 32 bytes, before the
    // digest buffer is sized and compared.
    if (!digester || digester->GetDigestSize() != kat.signature.size())
        return false;
    std::vector<unsigned char> digest(digester->GetDigestSize());
    const char* error = nullptr;
    return digester->AppendDigestData(kat.data.data(), Size(kat.data), error) &&
           digester->GetDigest(digest.data(), error) && SameAnswer(kat.nNumber, digest.data(), kat.signature);
}

bool RunRngKAT(const RngKAT& kat)
{
    std::vector<unsigned char> out(kat.rndData.size());
    const char* error = nullptr;
    bool ok;
    {
        // The generator's first block is never output, so a 32-byte answer takes three blocks and
        // begins with the second. The inner scope destroys the generator, wiping its state, before
        // the comparison.
        auto rng = MakeSelfTesting<AnsiX_9_31_RNG>(kat.key.data(), kat.seed.data(), kat.fnTime);
        ok = rng->GenerateRndBytes(out.data(), Size(kat.rndData), error);
    }
    return ok && SameAnswer(kat.nNumber, out.data(), kat.rndData);
}

bool COmbrixEncLib::PerformKAT(const char*& error)
{
    // This text remains in place when all tests pass; a failing test replaces it with its own.
    error = "Unknown";
    g_nKATsStarted.store(0);
    for (const KATEntry& test : g_KATs) {
        // Counted before the test runs, so a failure in the third test leaves the count at 3. The
        // tests after a failing one are not started.
        g_nKATsStarted.fetch_add(1);
        if (!test.fnTest()) {
            error = test.pFailure;
            return false;
        }
    }
    return true;
}
