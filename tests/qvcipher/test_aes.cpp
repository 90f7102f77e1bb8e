// AES block cipher and modes: standard vectors (FIPS 197, SP 800-38A),
// streaming across call boundaries, random inputs against OpenSSL, error
// returns.  Cipher tests run twice, on the AES instructions (when the CPU has
// them) and on the table code.
#include "qvcipher/aes.h"
#include "qvcipher/aesimpl.h"

#include "common/bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using qvcipher::aesimpl::HwActive;
using qvcipher::aesimpl::HwEnable;
using qvcipher::aesimpl::HwSupported;

// Big-endian increment of the whole 16-byte counter block (as SP 800-38A
// and OpenSSL's CTR mode use it).
int g_incCalls = 0;
// Each call adds one to g_incCalls, which lets the CTR tests check how often and at what moment
// the cipher code advances the counter. The fixture's SetUp sets the count back to 0 for each
// test.
void Increment(unsigned char* cbuf) {
  ++g_incCalls;
  // A byte that wraps to 0 carries into the byte before it, and the first byte that does not wrap
  // ends the loop. A block ending in 00 ff becomes 01 00 after two steps, and a block of sixteen
  // ff bytes becomes all zeros.
  for (int i = 15; i >= 0; --i)
    if (++cbuf[i] != 0) break;
}

// ---------------------------------------------------------------------------
// Constant tables, recomputed from GF(2^8) arithmetic.

uint8_t Mul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication: a is doubled once per bit of b, and r collects the doubled
  // values whose bit in b is set. Addition in this field is XOR, so nothing carries between bits.
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    // Doubling pushes bit 7 out of the byte, and XOR with 0x1b folds it back in modulo the AES
    // polynomial. Mul(0x80, 2) doubles 0x80 to 0x1b on the first pass and adds that to r on the
    // second, giving 0x1b.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return r;
}

// Zero is handled apart because w >> 32 on a 32-bit value is undefined behaviour, and the table
// test does call this with 8 * k = 0 for k = 0.
uint32_t Rotl(uint32_t w, unsigned bits) { return bits ? (w << bits) | (w >> (32 - bits)) : w; }
// The first argument lands in the least significant byte: Col(1, 2, 3, 4) is 0x04030201. This is
// the order in which a little-endian load reads a state column.
uint32_t Col(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// Builds the S-box and its inverse from field arithmetic alone, then derives each lookup table
// entry from them, so that a single wrong constant in the tables is reported with its table number
// and index.
TEST(AesTables, MatchSboxAndMixColumns) {
  uint8_t s[256], is[256];
  for (int x = 0; x < 256; ++x) {
    // The inverse is found by trying every y until the product is 1. Zero has no inverse; the "&&
    // x" condition keeps the loop from running for it and inv stays 0, which is the value AES
    // assigns to that case.
    uint8_t inv = 0;
    for (int y = 1; y < 256 && x; ++y)
      if (Mul(uint8_t(x), uint8_t(y)) == 1) inv = uint8_t(y);
    uint8_t v = inv;
    // The affine step XORs inv with itself rotated left by 1, 2, 3 and 4 bits; the cast cuts off
    // what the left shift moves above bit 7. For x = 0 every term is 0, so adding 0x63 gives s[0]
    // = 0x63.
    for (int r = 1; r < 5; ++r) v ^= uint8_t((inv << r) | (inv >> (8 - r)));
    s[x] = uint8_t(v ^ 0x63);
  }
  // The S-box is a permutation of the 256 byte values, so this fills each entry of is exactly
  // once.
  for (int x = 0; x < 256; ++x) is[s[x]] = uint8_t(x);
  // These known values anchor the recomputed S-box before it serves as the reference. They are
  // fatal assertions, since a wrong reference would make the 5120 comparisons below meaningless.
  ASSERT_EQ(s[0x00], 0x63);
  ASSERT_EQ(s[0x53], 0xed);  // FIPS 197 S-box example
  for (unsigned k = 0; k < 4; ++k) {
    for (int x = 0; x < 256; ++x) {
      const uint8_t sx = s[x], ix = is[x], b = uint8_t(x);
      SCOPED_TRACE(testing::Message() << "table " << k << " byte " << x);
      // Forward round table: the substituted byte times the MixColumns coefficients 2, 1, 1, 3.
      // Table k is table 0 rotated by k bytes, one table for each row of the state.
      EXPECT_EQ(t_fn[k][x], Rotl(Col(Mul(sx, 2), sx, sx, Mul(sx, 3)), 8 * k));
      // The last round has no MixColumns, so its table holds just the substituted byte, moved to
      // byte position k with zeros elsewhere.
      EXPECT_EQ(t_fl[k][x], uint32_t(sx) << (8 * k));
      // Decryption counterpart of t_fn: inverse S-box first, then the InvMixColumns coefficients
      // 14, 9, 13, 11.
      EXPECT_EQ(t_in[k][x], Rotl(Col(Mul(ix, 14), Mul(ix, 9), Mul(ix, 13), Mul(ix, 11)), 8 * k));
      EXPECT_EQ(t_il[k][x], uint32_t(ix) << (8 * k));
      // The same InvMixColumns coefficients, but applied to the index byte itself with no S-box
      // lookup.
      EXPECT_EQ(t_im[k][x], Rotl(Col(Mul(b, 14), Mul(b, 9), Mul(b, 13), Mul(b, 11)), 8 * k));
    }
  }
  // Each round constant is the previous one doubled in the field, which explains the last two:
  // 0x80 doubled leaves the byte and reduces to 0x1b, and 0x1b doubled is 0x36.
  const uint32_t rc[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t_rc[i], rc[i]);
}

// ---------------------------------------------------------------------------
// Path fixture: parameter true = AES instructions, false = table code.

class AesPath : public ::testing::TestWithParam<bool> {
 protected:
  // Switches the library to the path under test and remembers the earlier setting for TearDown.
  // The switch is process-wide state, so tests that use it must put it back.
  void SetUp() override {
    if (GetParam() && !HwSupported()) GTEST_SKIP() << "CPU without AES instructions";
    previous_ = HwEnable(GetParam());
    // Confirms that the switch took effect. Without this check both parameter values could run the
    // same code and the suite would still pass.
    ASSERT_EQ(HwActive(), GetParam());
    g_incCalls = 0;
  }
  void TearDown() override { HwEnable(previous_); }

 private:
  // GoogleTest runs TearDown even when SetUp skips, so after a skip this initial value is what
  // gets passed to HwEnable.
  bool previous_ = true;
};

// Supplies the last part of the test name, so a failure reads as Hardware or Tables instead of a
// bare parameter index.
std::string PathName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Hardware" : "Tables";
}

// ---------------------------------------------------------------------------
// FIPS 197 appendix C.

struct Fips197Case {
  // Both members are hex strings; cipher is the expected encryption of the one plaintext block
  // that the test below uses for every key size.
  std::string key, cipher;
};

const Fips197Case kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// For each key size, checks the key setup functions, the layout of the expanded keys, single
// blocks with separate and shared buffers, and ECB over several blocks.
TEST_P(AesPath, Fips197SingleBlockAndEcb) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const auto& c : kFips197) {
    SCOPED_TRACE(c.key);
    const Bytes key = FromHex(c.key);
    const int keyLen = int(key.size());
    // Fixed-size and generic key functions, with the length in bytes and in bits.
    for (int variant = 0; variant < 3; ++variant) {
      aes_encrypt_ctx ec;
      aes_decrypt_ctx dc;
      std::memset(&ec, 0, sizeof ec);
      std::memset(&dc, 0, sizeof dc);
      if (variant == 0) {
        ASSERT_EQ(keyLen == 16 ? aes_encrypt_key128(key.data(), &ec)
                  : keyLen == 24 ? aes_encrypt_key192(key.data(), &ec)
                                 : aes_encrypt_key256(key.data(), &ec), 0);
        ASSERT_EQ(keyLen == 16 ? aes_decrypt_key128(key.data(), &dc)
                  : keyLen == 24 ? aes_decrypt_key192(key.data(), &dc)
                                 : aes_decrypt_key256(key.data(), &dc), 0);
      } else {
        // The generic functions take the length in either unit: for a 24-byte key, variant 1
        // passes 24 and variant 2 passes 192, and both must lead to the same schedule and
        // ciphertext.
        const int len = variant == 1 ? keyLen : keyLen * 8;
        ASSERT_EQ(aes_encrypt_key(key.data(), len, &ec), 0);
        ASSERT_EQ(aes_decrypt_key(key.data(), len, &dc), 0);
      }
      // Gives 10, 12 and 14 rounds for keys of 16, 24 and 32 bytes.
      const unsigned rounds = keyLen / 4 + 6;
      // The first info byte holds 16 times the round count, that is 160, 192 or 224, which is also
      // the byte offset of the last round key in ks. The cipher calls reject other values, as the
      // unkeyed context test shows.
      EXPECT_EQ(ec.inf.b[0], 16 * rounds);
      EXPECT_EQ(dc.inf.b[0], 16 * rounds);
      EXPECT_EQ(ec.inf.b[1] | ec.inf.b[2] | ec.inf.b[3], 0);
      // Equivalent inverse cipher order: last encryption round key first,
      // first round key last.
      EXPECT_EQ(0, std::memcmp(dc.ks, ec.ks + 4 * rounds, 16));
      // Just the two outer round keys can be compared directly. The equivalent inverse cipher
      // passes the ones between them through InvMixColumns, so those differ from the encryption
      // schedule.
      EXPECT_EQ(0, std::memcmp(dc.ks + 4 * rounds, ec.ks, 16));

      uint8_t out[16], back[16];
      ASSERT_EQ(aes_encrypt(plain.data(), out, &ec), 0);
      EXPECT_EQ(ToHex(out, 16), c.cipher);
      ASSERT_EQ(aes_decrypt(out, back, &dc), 0);
      EXPECT_EQ(ToHex(back, 16), ToHex(plain));
      // In place.
      std::memcpy(out, plain.data(), 16);
      // Input and output are the same buffer here, so the whole block has to be read before any of
      // it is overwritten.
      ASSERT_EQ(aes_encrypt(out, out, &ec), 0);
      EXPECT_EQ(ToHex(out, 16), c.cipher);
      ASSERT_EQ(aes_decrypt(out, out, &dc), 0);
      EXPECT_EQ(ToHex(out, 16), ToHex(plain));
    }
    // ECB over the same block repeated 11 times (more than one batch).
    aes_encrypt_ctx ec;
    aes_decrypt_ctx dc;
    ASSERT_EQ(aes_encrypt_key(key.data(), keyLen, &ec), 0);
    ASSERT_EQ(aes_decrypt_key(key.data(), keyLen, &dc), 0);
    Bytes buf;
    for (int i = 0; i < 11; ++i) buf.insert(buf.end(), plain.begin(), plain.end());
    ASSERT_EQ(aes_ecb_encrypt(buf.data(), buf.data(), int(buf.size()), &ec), 0);
    // ECB blocks are independent, so equal plaintext blocks must give equal ciphertext. Checking
    // each one separately shows whether a failure lies in a batch or in the blocks left over after
    // it.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ToHex(buf.data() + 16 * i, 16), c.cipher);
    ASSERT_EQ(aes_ecb_decrypt(buf.data(), buf.data(), int(buf.size()), &dc), 0);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ToHex(buf.data() + 16 * i, 16), ToHex(plain));
  }
}

// ---------------------------------------------------------------------------
// SP 800-38A appendix F: every mode and key size.

enum class Mode { Ecb, Cbc, Cfb, Ofb, Ctr };

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Ecb: return "ECB";
    case Mode::Cbc: return "CBC";
    case Mode::Cfb: return "CFB128";
    case Mode::Ofb: return "OFB";
    case Mode::Ctr: return "CTR";
  }
  return "?";
}

// The keys, plaintext and start values below are shared by the vector table and by later tests.
// Strings with several blocks contain spaces, so tests decode them with FromHex and compare the
// re-encoded form, not the literal text.
const char* kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* kIv = "000102030405060708090a0b0c0d0e0f";
// The low byte starts at ff, so the very first increment already carries: fe ff becomes ff 00.
const char* kCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Holds what differs between vectors; the plaintext is common to them, and the IV or start counter
// is chosen by mode.
struct ModeCase {
  Mode mode;
  const char* key;
  const char* cipher;
};

// Ordered by mode, with three key sizes each. The order matters: CtrPositionAndIncrementCalls
// takes entry 12, which has to remain the CTR vector for kKey128.
const ModeCase kSp80038a[] = {
    {Mode::Ecb, kKey128, "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
                         "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {Mode::Ecb, kKey192, "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
                         "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {Mode::Ecb, kKey256, "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
                         "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {Mode::Cbc, kKey128, "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
                         "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {Mode::Cbc, kKey192, "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
                         "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {Mode::Cbc, kKey256, "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
                         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {Mode::Cfb, kKey128, "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
                         "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {Mode::Cfb, kKey192, "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
                         "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {Mode::Cfb, kKey256, "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
                         "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
    {Mode::Ofb, kKey128, "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
                         "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    {Mode::Ofb, kKey192, "cdc80d6fddf18cab34c25909c99a4174 fcc28b8d4c63837c09e81700c1100401"
                         "8d9a9aeac0f6596f559c6d4daf59a5f2 6d9f200857ca6c3e9cac524bd9acc92a"},
    {Mode::Ofb, kKey256, "dc7e84bfda79164b7ecd8486985d3860 4febdc6740d20b3ac88f6ad82a4fb08d"
                         "71ab47a086e86eedf39d1c5bba97c408 0126141d67f37be8538f5a8be740e484"},
    {Mode::Ctr, kKey128, "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
                         "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
    {Mode::Ctr, kKey192, "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
                         "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
    {Mode::Ctr, kKey256, "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
                         "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
};

// Runs one mode in one direction over buf in place; returns the result code.
int RunMode(Mode mode, bool encrypt, const Bytes& key, uint8_t* buf, int len, uint8_t* iv) {
  // Both contexts are keyed afresh on each call, so a stream mode starts at position 0 and the
  // caller's iv is the only state carried out.
  aes_encrypt_ctx ec;
  aes_decrypt_ctx dc;
  if (aes_encrypt_key(key.data(), int(key.size()), &ec) || aes_decrypt_key(key.data(), int(key.size()), &dc))
    return -1;
  switch (mode) {
    case Mode::Ecb: return encrypt ? aes_ecb_encrypt(buf, buf, len, &ec) : aes_ecb_decrypt(buf, buf, len, &dc);
    case Mode::Cbc:
      return encrypt ? aes_cbc_encrypt(buf, buf, len, iv, &ec) : aes_cbc_decrypt(buf, buf, len, iv, &dc);
    case Mode::Cfb:
      // CFB uses the encryption context in both directions, because its keystream comes from
      // encrypting the previous cipher block. Passing dc here would give wrong output.
      return encrypt ? aes_cfb_encrypt(buf, buf, len, iv, &ec) : aes_cfb_decrypt(buf, buf, len, iv, &ec);
    // OFB and CTR XOR the data with a keystream that does not depend on it, so one function serves
    // both directions and encrypt is ignored.
    case Mode::Ofb: return aes_ofb_crypt(buf, buf, len, iv, &ec);
    case Mode::Ctr: return aes_ctr_crypt(buf, buf, len, iv, Increment, &ec);
  }
  // Differs from the library's own results of 0 and 1, as does the -1 returned above when key
  // setup fails.
  return -1;
}

// Encrypts each vector in place, then decrypts the result in the same buffer, checking the data
// and, for the chained modes, the IV that is left behind.
TEST_P(AesPath, Sp80038aVectors) {
  for (const auto& c : kSp80038a) {
    SCOPED_TRACE(testing::Message() << ModeName(c.mode) << " key " << c.key);
    const Bytes key = FromHex(c.key), plain = FromHex(kPlain), cipher = FromHex(c.cipher);
    const Bytes ivStart = FromHex(c.mode == Mode::Ctr ? kCounter : kIv);
    Bytes buf = plain, iv = ivStart;
    ASSERT_EQ(RunMode(c.mode, true, key, buf.data(), int(buf.size()), iv.data()), 0);
    EXPECT_EQ(ToHex(buf), ToHex(cipher));
    if (c.mode == Mode::Cbc || c.mode == Mode::Cfb) {  // the IV ends as the last cipher block
      // The message is 64 bytes, or 128 hex digits, so the last 16-byte block starts at digit 96.
      EXPECT_EQ(ToHex(iv), ToHex(cipher).substr(96));
    }
    // Encryption changed the IV, so decryption has to begin from a fresh copy.
    iv = ivStart;
    ASSERT_EQ(RunMode(c.mode, false, key, buf.data(), int(buf.size()), iv.data()), 0);
    EXPECT_EQ(ToHex(buf), ToHex(plain));
    if (c.mode == Mode::Cbc || c.mode == Mode::Cfb) {
      // Decryption must leave the same last cipher block in the IV, although the in-place output
      // has already overwritten that block in buf.
      EXPECT_EQ(ToHex(iv), ToHex(cipher).substr(96));
    }
  }
}

// ---------------------------------------------------------------------------
// Streaming: the position and the IV / counter survive between calls, so
// any split of a message gives the output of one call.

enum class Stream { CfbEnc, CfbDec, Ofb, Ctr };

// The caller keeps iv and ec between calls, since together they hold the stream's state. ECB and
// CBC are absent because they take whole blocks only.
int RunStream(Stream s, const uint8_t* in, uint8_t* out, int len, uint8_t* iv, aes_encrypt_ctx* ec) {
  switch (s) {
    case Stream::CfbEnc: return aes_cfb_encrypt(in, out, len, iv, ec);
    case Stream::CfbDec: return aes_cfb_decrypt(in, out, len, iv, ec);
    case Stream::Ofb: return aes_ofb_crypt(in, out, len, iv, ec);
    case Stream::Ctr: return aes_ctr_crypt(in, out, len, iv, Increment, ec);
  }
  return -1;
}

// Output of the message processed in the given consecutive chunks.
Bytes Chunks(Stream s, const Bytes& key, const Bytes& msg, const std::vector<int>& chunks) {
  // One context and one IV serve the entire list of chunks; keying again inside the loop would
  // restart the position and hide errors in how it is carried over.
  aes_encrypt_ctx ec;
  EXPECT_EQ(aes_encrypt_key(key.data(), int(key.size()), &ec), 0);
  uint8_t iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = uint8_t(0xf0 + i);
  Bytes out(msg.size());
  int off = 0;
  // The sizes must add up to msg.size(): off is not checked against the end of the buffers, and a
  // smaller sum would leave the tail of out at zero.
  for (int n : chunks) {
    EXPECT_EQ(RunStream(s, msg.data() + off, out.data() + off, n, iv, &ec), 0);
    off += n;
  }
  return out;
}

TEST_P(AesPath, StreamingModesGiveSameOutputForEverySplit) {
  std::mt19937 rng(7);
  const Bytes key = FromHex(kKey256);
  // 53 bytes are three whole blocks and 5 more, so splits fall inside blocks, on their boundaries
  // and in the short tail.
  const Bytes msg = RandomBytes(rng, 53);
  const int n = int(msg.size());
  for (Stream s : {Stream::CfbEnc, Stream::CfbDec, Stream::Ofb, Stream::Ctr}) {
    SCOPED_TRACE(int(s));
    const Bytes whole = Chunks(s, key, msg, {n});
    // Every split into three consecutive chunks (zero-length chunks included).
    for (int i = 0; i <= n; ++i)
      for (int j = i; j <= n; ++j) {
        // With 0 <= i <= j <= 53 this tries 1485 splits per mode. A failure stops the test at
        // once, which avoids a flood of similar messages.
        const Bytes split = Chunks(s, key, msg, {i, j - i, n - j});
        ASSERT_EQ(ToHex(split), ToHex(whole)) << "split at " << i << " and " << j;
      }
    // Many short chunks in a row, and the 5 + 11 + 33 example.
    EXPECT_EQ(ToHex(Chunks(s, key, msg, {1, 2, 3, 4, 5, 6, 7, 8, 9, 8})), ToHex(whole));
    // 5 + 11 ends exactly on a block boundary, 33 covers two blocks and one byte, and 4 completes
    // the 53 bytes.
    EXPECT_EQ(ToHex(Chunks(s, key, msg, {5, 11, 33, 4})), ToHex(whole));
  }
  // Decryption of split encryption restores the message (CFB, OFB, CTR).
  const Bytes enc = Chunks(Stream::CfbEnc, key, msg, {7, 30, 16});
  // The split used for decryption differs from the one used for encryption, so the two sides may
  // not depend on matching chunk sizes.
  EXPECT_EQ(ToHex(Chunks(Stream::CfbDec, key, enc, {16, 1, 36})), ToHex(msg));
  const Bytes ofb = Chunks(Stream::Ofb, key, msg, {3, 50});
  EXPECT_EQ(ToHex(Chunks(Stream::Ofb, key, ofb, {50, 3})), ToHex(msg));
}

// Follows one CTR stream through several calls and checks two things after them: the number of
// counter increments and inf.b[2], the count of bytes used in the current keystream block.
TEST_P(AesPath, CtrPositionAndIncrementCalls) {
  const Bytes key = FromHex(kKey128), msg = FromHex(kPlain);
  aes_encrypt_ctx ec;
  ASSERT_EQ(aes_encrypt_key128(key.data(), &ec), 0);
  Bytes ctr = FromHex(kCounter), out(msg.size());
  g_incCalls = 0;
  ASSERT_EQ(aes_ctr_crypt(msg.data(), out.data(), 20, ctr.data(), Increment, &ec), 0);
  // 20 bytes are one whole block, after which the counter advances, and 4 bytes of the second
  // block, which leave the position at 4 with no further increment.
  EXPECT_EQ(g_incCalls, 1);
  EXPECT_EQ(ec.inf.b[2], 4);
  ASSERT_EQ(aes_ctr_crypt(msg.data() + 20, out.data() + 20, 12, ctr.data(), Increment, &ec), 0);
  EXPECT_EQ(g_incCalls, 1);  // the second block is finished, the counter not yet advanced
  // A block finished from a partial position leaves 16, not 0. That value records that the
  // increment is still owed, and the next call with data pays it first.
  EXPECT_EQ(ec.inf.b[2], 16);
  ASSERT_EQ(aes_ctr_crypt(msg.data() + 32, out.data() + 32, 5, ctr.data(), Increment, &ec), 0);
  // The owed increment is made before the third block is encrypted, and 5 bytes of that block are
  // then used.
  EXPECT_EQ(g_incCalls, 2);
  EXPECT_EQ(ec.inf.b[2], 5);
  // A zero-length call changes nothing.
  ASSERT_EQ(aes_ctr_crypt(msg.data(), out.data(), 0, ctr.data(), Increment, &ec), 0);
  EXPECT_EQ(g_incCalls, 2);
  EXPECT_EQ(ec.inf.b[2], 5);
  ASSERT_EQ(aes_ctr_crypt(msg.data() + 37, out.data() + 37, 27, ctr.data(), Increment, &ec), 0);
  // Compares the message produced by the calls of 20, 12, 5 and 27 bytes with the published
  // ciphertext, so the zero-length call in between must not have disturbed the stream.
  EXPECT_EQ(ToHex(out), ToHex(FromHex(kSp80038a[12].cipher)));
  // Block 3 is finished from the kept position and the counter advanced;
  // block 4 is a whole block of the batch, so the counter is advanced right
  // after it and the position ends at 0.
  EXPECT_EQ(g_incCalls, 4);
  EXPECT_EQ(ec.inf.b[2], 0);
  // A whole-block stream followed by a new call continues with the next
  // counter value: 64 more bytes equal the continuation computed in one go.
  {
    aes_encrypt_ctx one;
    ASSERT_EQ(aes_encrypt_key128(key.data(), &one), 0);
    // Encrypting zero bytes yields the keystream itself, so the second half of twice is the
    // keystream for blocks 5 to 8, which is where ec and ctr now stand.
    Bytes ctrOne = FromHex(kCounter), twice(128), zeros(128, 0);
    ASSERT_EQ(aes_ctr_crypt(zeros.data(), twice.data(), 128, ctrOne.data(), Increment, &one), 0);
    Bytes next(64);
    ASSERT_EQ(aes_ctr_crypt(zeros.data(), next.data(), 64, ctr.data(), Increment, &ec), 0);
    EXPECT_EQ(ToHex(next), ToHex(Bytes(twice.begin() + 64, twice.end())));
    EXPECT_EQ(ToHex(ctr), ToHex(ctrOne));
  }
  // aes_mode_reset drops the started block; keying resets the position too.
  ASSERT_EQ(aes_ctr_crypt(msg.data(), out.data(), 3, ctr.data(), Increment, &ec), 0);
  EXPECT_EQ(ec.inf.b[2], 3);
  EXPECT_EQ(aes_mode_reset(&ec), 0);
  EXPECT_EQ(ec.inf.b[2], 0);
  // OFB keeps its position in the same byte as CTR. This is why a context needs aes_mode_reset, or
  // new keying, before it starts another stream.
  ASSERT_EQ(aes_ofb_crypt(msg.data(), out.data(), 3, ctr.data(), &ec), 0);
  EXPECT_EQ(ec.inf.b[2], 3);
  ASSERT_EQ(aes_encrypt_key128(key.data(), &ec), 0);
  // Reads all four info bytes as one word: 160 is 16 * 10 rounds in the low byte, so the position
  // byte must have returned to 0 as well.
  EXPECT_EQ(ec.inf.l, 160u);
}

// ---------------------------------------------------------------------------
// Random inputs against OpenSSL EVP, with unaligned buffers.

const EVP_CIPHER* EvpCipher(Mode m, size_t keyLen) {
  // Index 0, 1 or 2 for 128, 192 or 256 bits; each array below has to keep that order.
  const int k = keyLen == 16 ? 0 : keyLen == 24 ? 1 : 2;
  const EVP_CIPHER* ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
  const EVP_CIPHER* cbc[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
  const EVP_CIPHER* cfb[] = {EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128()};
  const EVP_CIPHER* ofb[] = {EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb()};
  const EVP_CIPHER* ctr[] = {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()};
  switch (m) {
    case Mode::Ecb: return ecb[k];
    case Mode::Cbc: return cbc[k];
    case Mode::Cfb: return cfb[k];
    case Mode::Ofb: return ofb[k];
    case Mode::Ctr: return ctr[k];
  }
  return nullptr;
}

// Reference result from OpenSSL for a complete message in one call. A failed OpenSSL step is
// reported through EXPECT_EQ, so a broken reference is not mistaken for a library error.
Bytes Evp(Mode m, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EvpCipher(m, key.size()), nullptr, key.data(),
                              m == Mode::Ecb ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
  // With padding off the output is as long as the input. ECB and CBC input must then be a multiple
  // of 16 bytes, otherwise EVP_CipherFinal_ex fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), int(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n1 + n2));
  return out;
}

TEST_P(AesPath, RandomInputsMatchOpenSsl) {
  // Fixed seeds make a failure repeatable, and a different seed per path gives the two paths
  // different inputs.
  std::mt19937 rng(GetParam() ? 11 : 12);
  for (int round = 0; round < 60; ++round) {
    const size_t keyLen = 16 + 8 * (round % 3);
    // The key size changes every round and the mode every three rounds, so 15 rounds cover each
    // pairing and 60 rounds cover it four times.
    const Mode mode = Mode(round / 3 % 5);
    const Bytes key = RandomBytes(rng, keyLen);
    const Bytes iv = RandomBytes(rng, 16);
    int len = int(rng() % 3000);
    // Rounds down to whole blocks for the block modes, for example 2999 to 2992. A length of 0 can
    // occur and must succeed.
    if (mode == Mode::Ecb || mode == Mode::Cbc) len &= ~15;
    const Bytes plain = RandomBytes(rng, static_cast<size_t>(len));
    SCOPED_TRACE(testing::Message() << ModeName(mode) << " key bytes " << keyLen << " length " << len);
    const Bytes expect = Evp(mode, true, key, iv, plain);

    // Odd offsets inside larger buffers: word loads on unaligned addresses.
    const size_t inOff = rng() % 8, outOff = rng() % 8, ivOff = rng() % 8;
    // Offsets go up to 7, so 8 spare bytes are enough: 24 for the IV buffer is 16 plus 8.
    Bytes inBuf(plain.size() + 8), outBuf(plain.size() + 8), ivBuf(24);
    std::memcpy(inBuf.data() + inOff, plain.data(), plain.size());
    std::memcpy(ivBuf.data() + ivOff, iv.data(), 16);
    uint8_t* ivp = ivBuf.data() + ivOff;
    aes_encrypt_ctx ec;
    aes_decrypt_ctx dc;
    ASSERT_EQ(aes_encrypt_key(key.data(), int(keyLen), &ec), 0);
    // The length is given in bits here and in bytes on the line before, so both units are also
    // exercised with random keys.
    ASSERT_EQ(aes_decrypt_key(key.data(), int(keyLen) * 8, &dc), 0);
    const uint8_t* in = inBuf.data() + inOff;
    uint8_t* out = outBuf.data() + outOff;
    // Starts as a failure value, so a mode without a case in the switch could not pass the check
    // below.
    int rc = -1;
    switch (mode) {
      case Mode::Ecb: rc = aes_ecb_encrypt(in, out, len, &ec); break;
      case Mode::Cbc: rc = aes_cbc_encrypt(in, out, len, ivp, &ec); break;
      case Mode::Cfb: rc = aes_cfb_encrypt(in, out, len, ivp, &ec); break;
      case Mode::Ofb: rc = aes_ofb_crypt(in, out, len, ivp, &ec); break;
      case Mode::Ctr: rc = aes_ctr_crypt(in, out, len, ivp, Increment, &ec); break;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(ToHex(out, size_t(len)), ToHex(expect));

    // And back, again against OpenSSL's decryption.
    EXPECT_EQ(ToHex(Evp(mode, false, key, iv, expect)), ToHex(plain));
    std::memcpy(ivp, iv.data(), 16);
    // Encryption may have stopped inside a block: a 21-byte CTR message leaves position 5. Without
    // the reset, decryption would begin in the middle of a keystream block even with the IV
    // restored.
    aes_mode_reset(&ec);
    switch (mode) {
      case Mode::Ecb: rc = aes_ecb_decrypt(out, out, len, &dc); break;
      case Mode::Cbc: rc = aes_cbc_decrypt(out, out, len, ivp, &dc); break;
      case Mode::Cfb: rc = aes_cfb_decrypt(out, out, len, ivp, &ec); break;
      case Mode::Ofb: rc = aes_ofb_crypt(out, out, len, ivp, &ec); break;
      case Mode::Ctr: rc = aes_ctr_crypt(out, out, len, ivp, Increment, &ec); break;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ToHex(out, size_t(len)), ToHex(plain));
  }
}

// The module's own increment (aes_ctr_inc_be), which aes_ctr_crypt applies
// inline with the counter in registers, against the general path with the
// caller's function: the same output, counter and position for every call
// of a random split, with counters whose low 64 bits or all 128 bits wrap
// inside a call, at unaligned addresses.
TEST_P(AesPath, CtrModuleIncrementMatchesCallersFunction) {
  std::mt19937 rng(GetParam() ? 21 : 22);
  // The second value reaches the carry into its upper half on the seventh increment (f9 + 7 =
  // 0x100), the third on the second, and the fourth wraps all 16 bytes to zero on the thirteenth.
  const char* const kCounters[] = {
      "000102030405060708090a0b0c0d0e0f", "0000000000000000fffffffffffffff9",
      "00000000000000fffffffffffffffffe", "fffffffffffffffffffffffffffffff3",
      "ffffffffffffffff0000000000000000",
  };
  for (int round = 0; round < 40; ++round) {
    const size_t keyLen = 16 + 8 * (round % 3);
    const Bytes key = RandomBytes(rng, keyLen);
    // The first five rounds use the fixed counters, one each, and the remaining rounds use random
    // ones.
    const Bytes counter = round < 5 ? FromHex(kCounters[round]) : RandomBytes(rng, 16);
    const size_t total = rng() % 2000;
    const Bytes msg = RandomBytes(rng, total);
    SCOPED_TRACE(testing::Message() << "round " << round << " counter " << ToHex(counter) << " length " << total);
    aes_encrypt_ctx general, module;
    ASSERT_EQ(aes_encrypt_key(key.data(), int(keyLen), &general), 0);
    ASSERT_EQ(aes_encrypt_key(key.data(), int(keyLen), &module), 0);
    const size_t off = rng() % 8;
    Bytes ctrGeneral = counter, ctrModule(16 + off), outGeneral(total), outModule(total + off);
    std::memcpy(ctrModule.data() + off, counter.data(), 16);
    size_t done = 0;
    while (done < total) {
      // About one call in three is shorter than 20 bytes, to stop inside blocks; the others reach
      // 699 bytes, to run through batches. A size of 0 is allowed and just leads to another pass
      // of the loop.
      const size_t n = std::min<size_t>(total - done, rng() % 3 == 0 ? rng() % 20 : rng() % 700);
      ASSERT_EQ(aes_ctr_crypt(msg.data() + done, outGeneral.data() + done, int(n), ctrGeneral.data(), Increment,
                              &general), 0);
      ASSERT_EQ(aes_ctr_crypt(msg.data() + done, outModule.data() + off + done, int(n), ctrModule.data() + off,
                              aes_ctr_inc_be, &module), 0);
      done += n;
      // The counter is compared after every call, not just at the end, so the message names the
      // call where the two first diverge.
      ASSERT_EQ(ToHex(ctrModule.data() + off, 16), ToHex(ctrGeneral)) << "after " << done;
      // The info word contains both the rounds byte and the stream position, so one comparison
      // covers the two.
      ASSERT_EQ(module.inf.l, general.inf.l) << "after " << done;
    }
    EXPECT_EQ(ToHex(outModule.data() + off, total), ToHex(outGeneral));
  }
  // The increment itself, on the edges of both words.
  for (const char* c : kCounters) {
    Bytes a = FromHex(c), b = a;
    Increment(a.data());
    aes_ctr_inc_be(b.data());
    EXPECT_EQ(ToHex(b), ToHex(a));
  }
}

// Runs each TEST_P of the fixture once per path. The HardwareAndTablesAgree test below is a plain
// TEST because it needs both paths within one run.
INSTANTIATE_TEST_SUITE_P(Paths, AesPath, ::testing::Values(true, false), PathName);

// The two paths agree on the same keys and data, including the IV left
// behind by CBC.
TEST(AesPaths, HardwareAndTablesAgree) {
  if (!HwSupported()) GTEST_SKIP() << "CPU without AES instructions";
  std::mt19937 rng(3);
  for (size_t keyLen : {16u, 24u, 32u}) {
    const Bytes key = RandomBytes(rng, keyLen);
    const Bytes data = RandomBytes(rng, 16 * 37);
    const Bytes iv = RandomBytes(rng, 16);
    // Indexed by path, then by direction: 0 for encryption, 1 for decryption.
    Bytes results[2][2];
    for (int hw = 0; hw < 2; ++hw) {
      // The keys are expanded after the switch, so each path works with a schedule it built
      // itself.
      const bool prev = HwEnable(hw != 0);
      aes_encrypt_ctx ec;
      aes_decrypt_ctx dc;
      aes_encrypt_key(key.data(), int(keyLen), &ec);
      aes_decrypt_key(key.data(), int(keyLen), &dc);
      Bytes buf = data, ivc = iv;
      EXPECT_EQ(aes_cbc_encrypt(buf.data(), buf.data(), int(buf.size()), ivc.data(), &ec), 0);
      // Appending the final IV lets a single comparison cover both the data and the IV.
      buf.insert(buf.end(), ivc.begin(), ivc.end());
      results[hw][0] = buf;
      buf = data;
      ivc = iv;
      // Decrypts the raw random data, not the ciphertext from above; any whole blocks are valid
      // CBC input, and the two paths just have to agree on the result.
      EXPECT_EQ(aes_cbc_decrypt(buf.data(), buf.data(), int(buf.size()), ivc.data(), &dc), 0);
      buf.insert(buf.end(), ivc.begin(), ivc.end());
      results[hw][1] = buf;
      // No fixture restores the setting here. The checks in this loop are non-fatal, so control
      // reaches this line even after one of them fails.
      HwEnable(prev);
    }
    EXPECT_EQ(ToHex(results[0][0]), ToHex(results[1][0]));
    EXPECT_EQ(ToHex(results[0][1]), ToHex(results[1][1]));
  }
}

// ---------------------------------------------------------------------------
// Error returns: nothing is written when a call is refused.

TEST(AesErrors, BadKeyLengthLeavesContextUntouched) {
  const Bytes key(64, 0x5a);
  // Includes near misses in both units, such as 17 bytes and 127 bits, and -16, whose magnitude
  // would be a valid length.
  for (int len : {0, 1, 15, 17, 20, 31, 33, 64, 127, 129, 512, -16}) {
    SCOPED_TRACE(len);
    aes_encrypt_ctx ec;
    aes_decrypt_ctx dc;
    // A fill pattern makes writes visible: a context that was cleared or partly expanded before
    // the refusal would no longer be 0xaa throughout.
    std::memset(&ec, 0xaa, sizeof ec);
    std::memset(&dc, 0xaa, sizeof dc);
    EXPECT_EQ(aes_encrypt_key(key.data(), len, &ec), 1);
    EXPECT_EQ(aes_decrypt_key(key.data(), len, &dc), 1);
    for (size_t i = 0; i < sizeof ec; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&ec)[i], 0xaa);
    for (size_t i = 0; i < sizeof dc; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&dc)[i], 0xaa);
  }
}

TEST(AesErrors, LengthsAndUnkeyedContexts) {
  const Bytes key = FromHex(kKey128);
  aes_encrypt_ctx ec;
  aes_decrypt_ctx dc;
  ASSERT_EQ(aes_encrypt_key(key.data(), 128, &ec), 0);
  ASSERT_EQ(aes_decrypt_key(key.data(), 128, &dc), 0);
  Bytes in(64, 0x11), out(64, 0xee), iv(16, 0x33);
  // Snapshots for the checks below. out starts as 0xee, unlike the 0x11 input, so even a plain
  // copy of the input would be noticed.
  const Bytes outBefore = out, ivBefore = iv;

  // ECB and CBC need whole blocks; a refused call writes nothing.
  for (int len : {1, 15, 17, 20, 63, -16, -1}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(aes_ecb_encrypt(in.data(), out.data(), len, &ec), 1);
    EXPECT_EQ(aes_ecb_decrypt(in.data(), out.data(), len, &dc), 1);
    EXPECT_EQ(aes_cbc_encrypt(in.data(), out.data(), len, iv.data(), &ec), 1);
    EXPECT_EQ(aes_cbc_decrypt(in.data(), out.data(), len, iv.data(), &dc), 1);
    EXPECT_EQ(out, outBefore);
    EXPECT_EQ(iv, ivBefore);
  }
  // Length 0: success, IV unchanged.
  EXPECT_EQ(aes_cbc_encrypt(in.data(), out.data(), 0, iv.data(), &ec), 0);
  EXPECT_EQ(aes_cbc_decrypt(in.data(), out.data(), 0, iv.data(), &dc), 0);
  EXPECT_EQ(aes_ecb_encrypt(in.data(), out.data(), 0, &ec), 0);
  EXPECT_EQ(iv, ivBefore);
  EXPECT_EQ(out, outBefore);
  // Negative lengths of the streaming modes and a missing increment function.
  EXPECT_EQ(aes_cfb_encrypt(in.data(), out.data(), -1, iv.data(), &ec), 1);
  EXPECT_EQ(aes_cfb_decrypt(in.data(), out.data(), -5, iv.data(), &ec), 1);
  EXPECT_EQ(aes_ofb_crypt(in.data(), out.data(), -1, iv.data(), &ec), 1);
  EXPECT_EQ(aes_ctr_crypt(in.data(), out.data(), -1, iv.data(), Increment, &ec), 1);
  // The length is valid here, so the null function pointer is the sole reason for the refusal.
  EXPECT_EQ(aes_ctr_crypt(in.data(), out.data(), 16, iv.data(), nullptr, &ec), 1);
  EXPECT_EQ(out, outBefore);
  EXPECT_EQ(iv, ivBefore);

  // Contexts never keyed (zeroed) or with a wrong rounds byte.
  for (uint8_t roundsByte : {uint8_t(0), uint8_t(10), uint8_t(176), uint8_t(255)}) {
    SCOPED_TRACE(int(roundsByte));
    aes_encrypt_ctx ue;
    aes_decrypt_ctx ud;
    std::memset(&ue, 0, sizeof ue);
    std::memset(&ud, 0, sizeof ud);
    ue.inf.b[0] = ud.inf.b[0] = roundsByte;
    EXPECT_EQ(aes_encrypt(in.data(), out.data(), &ue), 1);
    EXPECT_EQ(aes_decrypt(in.data(), out.data(), &ud), 1);
    EXPECT_EQ(aes_ecb_encrypt(in.data(), out.data(), 32, &ue), 1);
    EXPECT_EQ(aes_ecb_decrypt(in.data(), out.data(), 32, &ud), 1);
    EXPECT_EQ(aes_cbc_encrypt(in.data(), out.data(), 32, iv.data(), &ue), 1);
    EXPECT_EQ(aes_cbc_decrypt(in.data(), out.data(), 32, iv.data(), &ud), 1);
    // 20 bytes are one whole block and a part of the next, while the block modes above use 32. The
    // CFB decryption call also takes ue, since CFB works with the encryption context.
    EXPECT_EQ(aes_cfb_encrypt(in.data(), out.data(), 20, iv.data(), &ue), 1);
    EXPECT_EQ(aes_cfb_decrypt(in.data(), out.data(), 20, iv.data(), &ue), 1);
    EXPECT_EQ(aes_ofb_crypt(in.data(), out.data(), 20, iv.data(), &ue), 1);
    EXPECT_EQ(aes_ctr_crypt(in.data(), out.data(), 20, iv.data(), Increment, &ue), 1);
    EXPECT_EQ(out, outBefore);
    EXPECT_EQ(iv, ivBefore);
  }
}

TEST(AesMisc, InitAndAlignmentSelfCheck) {
  EXPECT_EQ(aes_init(), 0);
  for (unsigned n : {4u, 8u, 16u}) EXPECT_EQ(aes_test_alignment_detection(n), 0) << n;
  // A return of 1 means refusal. 32 is a power of two like the accepted sizes 4, 8 and 16, yet it
  // must be refused as well.
  for (unsigned n : {0u, 1u, 3u, 17u, 32u, 0xffffffffu}) EXPECT_EQ(aes_test_alignment_detection(n), 1) << n;
}

}  // namespace
