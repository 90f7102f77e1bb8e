// bench_cipher: throughput of the encryption module's AES and SHA-256 against
// OpenSSL's EVP interface on the same buffers in the same run.
//
// Cases: AES-128 and AES-256 in CBC encryption, CBC decryption and CTR, and
// SHA-256, each on 16 KiB and 1 MiB buffers.  CTR is measured twice: with the
// module's own increment (aes_ctr_inc_be, "CTR") and with a function of the
// caller that increments the same way ("CTR own inc", called per block).  A measurement processes its
// buffer repeatedly (the ciphers in place, the digest as one long message)
// until the volume is done; module and OpenSSL measurements alternate, and
// the median of the repetitions is reported.  ratio = module time / OpenSSL
// time (1.00 = equal, larger is slower).
//
// With a caller's increment function CTR calls it once per block and reads
// the counter back from memory, which bounds it well below the other modes
// on the AES instructions; with aes_ctr_inc_be the counter stays in
// registers.  The header lines say which path the module takes (AES and SHA
// instructions or table and portable code).
//
// Usage: bench_cipher [--mib N] [--reps N] [--quick] [--portable]
//   --portable forces the module onto its table AES and portable SHA-256
//   (OpenSSL keeps whatever it uses on this CPU).
#include "benchratio.h"
#include "qvcipher/aes.h"
#include "qvcipher/aesimpl.h"
#include "qvcipher/sha2.h"
#include "qvcipher/sha_accel.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Buffer = std::vector<unsigned char>;

enum class Op { CbcEncrypt, CbcDecrypt, Ctr, CtrCallerInc, Sha256 };

const char* OpName(Op op)
{
    switch (op) {
    case Op::CbcEncrypt: return "CBC encrypt";
    case Op::CbcDecrypt: return "CBC decrypt";
    case Op::Ctr: return "CTR";
    case Op::CtrCallerInc: return "CTR own inc";
    case Op::Sha256: return "digest";
    }
    return "?";
}

void Fail(const char* what)
{
    std::fprintf(stderr, "bench_cipher: %s failed\n", what);
    std::exit(1);
}

// Big-endian increment of the whole counter block, as OpenSSL's CTR mode:
// the caller's own function, which the module calls once per block.
void Increment(unsigned char* c)
{
    for (int i = 15; i >= 0; --i)
        if (++c[i] != 0)
            break;
}

// The module is linked on its own (no server resources), so the options the
// other throughput programs share are parsed here: --mib N, --reps N and
// --quick mean the same as there.
struct Options
{
    uint64_t mib = 256;
    unsigned reps = 5;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one pass over the buffer `passes` times and returns the seconds taken.
double Timed(size_t passes, const std::function<void()>& pass)
{
    const auto t0 = Clock::now();
    for (size_t p = 0; p < passes; ++p)
        pass();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double RunModule(Op op, const Buffer& key, Buffer& buf, size_t passes)
{
    unsigned char iv[16] = {};
    unsigned char digest[SHA256_DIGEST_SIZE];
    const int len = static_cast<int>(buf.size());
    aes_encrypt_ctx ec;
    aes_decrypt_ctx dc;
    if (op != Op::Sha256 && (aes_encrypt_key(key.data(), static_cast<int>(key.size()), &ec) != 0 ||
                             aes_decrypt_key(key.data(), static_cast<int>(key.size()), &dc) != 0))
        Fail("module key schedule");
    switch (op) {
    case Op::CbcEncrypt:
        return Timed(passes, [&] {
            if (aes_cbc_encrypt(buf.data(), buf.data(), len, iv, &ec) != 0)
                Fail("aes_cbc_encrypt");
        });
    case Op::CbcDecrypt:
        return Timed(passes, [&] {
            if (aes_cbc_decrypt(buf.data(), buf.data(), len, iv, &dc) != 0)
                Fail("aes_cbc_decrypt");
        });
    case Op::Ctr:
        return Timed(passes, [&] {
            if (aes_ctr_crypt(buf.data(), buf.data(), len, iv, aes_ctr_inc_be, &ec) != 0)
                Fail("aes_ctr_crypt");
        });
    case Op::CtrCallerInc:
        return Timed(passes, [&] {
            if (aes_ctr_crypt(buf.data(), buf.data(), len, iv, Increment, &ec) != 0)
                Fail("aes_ctr_crypt");
        });
    case Op::Sha256: {
        sha256_ctx ctx[1];
        const auto t0 = Clock::now();
        sha256_begin(ctx);
        for (size_t p = 0; p < passes; ++p)
            sha256_hash(buf.data(), buf.size(), ctx);
        sha256_end(digest, ctx);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    }
    return 0;
}

const EVP_CIPHER* EvpCipher(Op op, size_t keyLen)
{
    if (op == Op::Ctr || op == Op::CtrCallerInc)
        return keyLen == 16 ? EVP_aes_128_ctr() : EVP_aes_256_ctr();
    return keyLen == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

double RunOpenSsl(Op op, const Buffer& key, Buffer& buf, size_t passes)
{
    if (op == Op::Sha256) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        const auto t0 = Clock::now();
        if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1)
            Fail("EVP_DigestInit_ex");
        for (size_t p = 0; p < passes; ++p)
            if (EVP_DigestUpdate(md, buf.data(), buf.size()) != 1)
                Fail("EVP_DigestUpdate");
        if (EVP_DigestFinal_ex(md, digest, &n) != 1)
            Fail("EVP_DigestFinal_ex");
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        EVP_MD_CTX_free(md);
        return t;
    }
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, EvpCipher(op, key.size()), nullptr, key.data(), iv,
                                  op == Op::CbcDecrypt ? 0 : 1) != 1)
        Fail("EVP_CipherInit_ex");
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const int len = static_cast<int>(buf.size());
    const double t = Timed(passes, [&] {
        int n = 0;
        if (EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), len) != 1 || n != len)
            Fail("EVP_CipherUpdate");
    });
    EVP_CIPHER_CTX_free(ctx);
    return t;
}

// The module's and OpenSSL's answers on one buffer must agree before any
// figure means something.
void CheckAgreement(Op op, const Buffer& key, const Buffer& data)
{
    Buffer mine = data, theirs = data;
    RunModule(op, key, mine, 1);
    RunOpenSsl(op, key, theirs, 1);
    if (op == Op::Sha256) {
        unsigned char a[SHA256_DIGEST_SIZE], b[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        sha256(a, data.data(), data.size());
        if (EVP_Digest(data.data(), data.size(), b, &n, EVP_sha256(), nullptr) != 1 || n != sizeof a ||
            std::memcmp(a, b, sizeof a) != 0)
            Fail("SHA-256 agreement check");
        return;
    }
    if (mine != theirs)
        Fail("AES agreement check");
}

void Usage()
{
    std::puts("usage: bench_cipher [--mib N] [--reps N] [--quick] [--portable]\n"
              "  --mib N     volume per measurement in MiB (default 256)\n"
              "  --reps N    repetitions, the median is reported (default 5)\n"
              "  --quick     32 MiB, one repetition\n"
              "  --portable  force the module onto its table AES and portable SHA-256");
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            opt.mib = std::max(1ull, std::strtoull(argv[++i], nullptr, 10));
            continue;
        }
        if (arg == "--reps" && i + 1 < argc) {
            opt.reps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
            continue;
        }
        if (arg == "--quick") {
            opt.mib = 32;
            opt.reps = 1;
            continue;
        }
        if (arg == "--portable") {
            qvcipher::aesimpl::HwEnable(false);
            sha_hw_enable(false);
            continue;
        }
        Usage();
        return arg == "--help" ? 0 : 2;
    }

    std::printf("module AES: %s (CPU AES instructions %s)\n",
                qvcipher::aesimpl::HwActive() ? "AES instructions" : "tables",
                qvcipher::aesimpl::HwSupported() ? "available" : "not available");
    std::printf("module SHA-256: %s (CPU SHA instructions %s)\n", sha_hw_enabled() ? "SHA instructions" : "portable",
                sha_hw_supported() ? "available" : "not available");
    std::printf("volume %llu MiB per measurement, median of %u\n\n", static_cast<unsigned long long>(opt.mib),
                opt.reps);
    std::printf("%-8s %-12s %8s %14s %14s %7s\n", "alg", "operation", "buffer", "module MiB/s", "OpenSSL MiB/s",
                "ratio");

    std::mt19937 rng(1);
    const size_t volume = static_cast<size_t>(opt.mib) << 20;
    struct Case
    {
        Op op;
        size_t keyLen;  // 0 for the digest
    };
    const Case cases[] = {
        {Op::CbcEncrypt, 16}, {Op::CbcDecrypt, 16}, {Op::Ctr, 16}, {Op::CtrCallerInc, 16},
        {Op::CbcEncrypt, 32}, {Op::CbcDecrypt, 32}, {Op::Ctr, 32}, {Op::CtrCallerInc, 32},
        {Op::Sha256, 0},
    };
    for (const Case& c : cases) {
        Buffer key(c.keyLen);
        for (auto& b : key)
            b = static_cast<unsigned char>(rng());
        for (size_t size : {size_t(16) << 10, size_t(1) << 20}) {
            Buffer buf(size);
            for (auto& b : buf)
                b = static_cast<unsigned char>(rng());
            CheckAgreement(c.op, key, buf);
            const size_t passes = std::max<size_t>(1, volume / size);
            // Warm-up for both, then alternating measurements.
            RunModule(c.op, key, buf, 4);
            RunOpenSsl(c.op, key, buf, 4);
            std::vector<double> mine, theirs;
            for (unsigned r = 0; r < opt.reps; ++r) {
                mine.push_back(RunModule(c.op, key, buf, passes));
                theirs.push_back(RunOpenSsl(c.op, key, buf, passes));
            }
            const double bytes = double(passes) * double(size);
            const double tm = Median(mine), to = Median(theirs);
            const std::string alg = c.op == Op::Sha256 ? "SHA-256" : "AES-" + std::to_string(c.keyLen * 8);
            std::printf("%-8s %-12s %5zuKiB %14.0f %14.0f %7.2f\n", alg.c_str(), OpName(c.op), size >> 10,
                        bytes / tm / 1048576.0, bytes / to / 1048576.0, tm / to);
            NoteRatio(alg + " " + OpName(c.op) + " " + std::to_string(size >> 10) + " KiB", "OpenSSL EVP", tm / to);
        }
    }
    PrintRatioLines();
    return 0;
}
