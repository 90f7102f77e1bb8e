// The channel ciphers: names and ranks, key checks, random key material, the
// key split between the two directions, and the keystreams of the two stream
// ciphers checked against small independent implementations written here
// (RC4 with 1,024 dropped bytes; the Salsa20 core at several round counts).
#include <gtest/gtest.h>

#include <crypto++/algparam.h>
#include <crypto++/argnames.h>
#include <crypto++/salsa.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "common/bytes.h"
#include "common/testlocale.h"
#include "ombrixapi/apierror.h"

namespace {

// Plain RC4: key schedule, then the output generator.
Bytes Rc4Keystream(const unsigned char* pKey, size_t nKeyLength, size_t nDrop, size_t nLength)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + pKey[i % nKeyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    Bytes out;
    int i = 0, j = 0;
    for (size_t n = 0; n < nDrop + nLength; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        if (n >= nDrop)
            out.push_back(s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

uint32_t Rotl(uint32_t a, int b) { return (a << b) | (a >> (32 - b)); }

uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// One 64-byte Salsa20 block for a 32-byte key, an 8-byte nonce and a block counter.
void SalsaBlock(const unsigned char* pKey, const unsigned char* pNonce, uint64_t nCounter, int nRounds,
                unsigned char* pOut)
{
    uint32_t in[16] = {0x61707865,       Le32(pKey),      Le32(pKey + 4),       Le32(pKey + 8),
                       Le32(pKey + 12),  0x3320646e,      Le32(pNonce),         Le32(pNonce + 4),
                       uint32_t(nCounter), uint32_t(nCounter >> 32), 0x79622d32, Le32(pKey + 16),
                       Le32(pKey + 20),  Le32(pKey + 24), Le32(pKey + 28),      0x6b206574};
    uint32_t x[16];
    memcpy(x, in, sizeof x);
    auto quarter = [&x](int a, int b, int c, int d) {
        x[b] ^= Rotl(x[a] + x[d], 7);
        x[c] ^= Rotl(x[b] + x[a], 9);
        x[d] ^= Rotl(x[c] + x[b], 13);
        x[a] ^= Rotl(x[d] + x[c], 18);
    };
    for (int r = 0; r < nRounds; r += 2) {
        quarter(0, 4, 8, 12);
        quarter(5, 9, 13, 1);
        quarter(10, 14, 2, 6);
        quarter(15, 3, 7, 11);
        quarter(0, 1, 2, 3);
        quarter(5, 6, 7, 4);
        quarter(10, 11, 8, 9);
        quarter(15, 12, 13, 14);
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = x[i] + in[i];
        for (int k = 0; k < 4; ++k)
            pOut[4 * i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
}

Bytes SalsaKeystream(const unsigned char* pKey, const unsigned char* pNonce, int nRounds, size_t nLength)
{
    Bytes out(nLength + 64);
    for (size_t b = 0; b * 64 < nLength; ++b)
        SalsaBlock(pKey, pNonce, b, nRounds, out.data() + 64 * b);
    out.resize(nLength);
    return out;
}

// The keystream of a cipher, taken in uneven portions to show that it runs on
// from call to call.
Bytes Keystream(CStreamCipher& cipher, size_t nLength)
{
    Bytes out(nLength, 0);
    size_t nDone = 0;
    for (size_t nStep = 1; nDone < nLength; nStep = nStep * 3 + 1) {
        const size_t n = std::min(nStep, nLength - nDone);
        cipher.ProcessData(out.data() + nDone, static_cast<uint32_t>(n));
        nDone += n;
    }
    return out;
}

TEST(ChannelCipher, NamesAndRanks)
{
    EXPECT_STREQ(g_NoneEncryptionAlgorithm.GetName(), "NONE");
    EXPECT_EQ(g_NoneEncryptionAlgorithm.GetRank(), 0);
    EXPECT_STREQ(g_MARC4EncryptionAlgorithm.GetName(), "MARC4");
    EXPECT_EQ(g_MARC4EncryptionAlgorithm.GetRank(), 10);
    EXPECT_STREQ(g_Salsa20EncryptionAlgorithm.GetName(), "Salsa20");
    EXPECT_EQ(g_Salsa20EncryptionAlgorithm.GetRank(), 20);
}

TEST(ChannelCipher, MARC4IsRc4WithThousandTwentyFourBytesDropped)
{
    for (unsigned nSeed : {1u, 2u, 3u}) {
        const Bytes key = Pattern(32, nSeed);
        CMARC4StreamCipher cipher(key.data());
        EXPECT_EQ(Keystream(cipher, 5000), Rc4Keystream(key.data(), key.size(), 1024, 5000)) << nSeed;
    }
}

TEST(ChannelCipher, Salsa20WithTwelveRoundsMatchesIndependentCore)
{
    for (unsigned nSeed : {1u, 2u, 3u}) {
        const Bytes key = Pattern(32, nSeed);
        const Bytes nonce = Pattern(8, nSeed + 100);
        CSalsa20_12_StreamCipher cipher(key.data(), nonce.data());
        // 5000 bytes cover many 64-byte blocks, so the block counter is checked too.
        const Bytes stream = Keystream(cipher, 5000);
        EXPECT_EQ(stream, SalsaKeystream(key.data(), nonce.data(), 12, 5000)) << nSeed;
        EXPECT_NE(stream, SalsaKeystream(key.data(), nonce.data(), 20, 5000)) << nSeed;
    }
}

TEST(ChannelCipher, IndependentSalsaCoreAgreesAtOtherRoundCounts)
{
    // The core written here against the library at 8 and 20 rounds: two
    // independent implementations agreeing shows the core is sound.
    const Bytes key = Pattern(32, 21);
    const Bytes nonce = Pattern(8, 22);
    for (int nRounds : {8, 20}) {
        CryptoPP::Salsa20::Encryption cipher;
        cipher.SetKey(key.data(), 32,
                      CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), nRounds)(
                          CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(nonce.data(), 8, false)));
        Bytes stream(1000, 0);
        cipher.ProcessData(stream.data(), stream.data(), stream.size());
        EXPECT_EQ(stream, SalsaKeystream(key.data(), nonce.data(), nRounds, 1000)) << nRounds;
    }
}

TEST(ChannelCipher, CreateFilterRefusesWrongKeyLengths)
{
    struct Case {
        const CEncryptionAlgorithm* pAlgorithm;
        int nLength;
        const char* pszName;
    };
    const Case cases[] = {
        {&g_NoneEncryptionAlgorithm, 16, "NONE"},     {&g_NoneEncryptionAlgorithm, -1, "NONE"},
        {&g_MARC4EncryptionAlgorithm, 63, "MARC4"},   {&g_MARC4EncryptionAlgorithm, 80, "MARC4"},
        {&g_MARC4EncryptionAlgorithm, 0, "MARC4"},    {&g_Salsa20EncryptionAlgorithm, 64, "Salsa20"},
        {&g_Salsa20EncryptionAlgorithm, 81, "Salsa20"},
    };
    const Bytes key = Pattern(100, 7);
    for (const Case& c : cases) {
        CStreamFilter* pFilter = nullptr;
        CApiError err;
        EXPECT_FALSE(c.pAlgorithm->CreateFilter(key.data(), c.nLength, true, pFilter, err)) << c.nLength;
        EXPECT_EQ(pFilter, nullptr);
        EXPECT_EQ(err.m_nNumber, 104800);
        EXPECT_EQ(err.m_nType, 0x301);
        EXPECT_EQ(err.m_sText, std::string("Invalid key length for the channel cipher ") + c.pszName);
    }
}

TEST(ChannelCipher, CreateFilterMakesFilterOfItsKind)
{
    struct Case {
        const CEncryptionAlgorithm* pAlgorithm;
        int nLength;
        int nKind;
    };
    const Bytes key = Pattern(80, 9);
    for (const Case& c : {Case{&g_NoneEncryptionAlgorithm, 0, 1}, Case{&g_MARC4EncryptionAlgorithm, 64, 2},
                          Case{&g_Salsa20EncryptionAlgorithm, 80, 2}}) {
        for (bool bAccepting : {true, false}) {
            CStreamFilter* pFilter = nullptr;
            CApiError err;
            ASSERT_TRUE(c.pAlgorithm->CreateFilter(key.data(), c.nLength, bAccepting, pFilter, err)) << err.m_sText;
            std::unique_ptr<CStreamFilter> owner(pFilter);
            ASSERT_NE(pFilter, nullptr);
            EXPECT_EQ(pFilter->FilterKind(), c.nKind);
        }
    }
}

TEST(ChannelCipher, GenerateKeyNeedsRoomForTheKey)
{
    struct Case {
        const CEncryptionAlgorithm* pAlgorithm;
        uint32_t nSize;
        const char* pszText;
    };
    const Case cases[] = {
        {&g_MARC4EncryptionAlgorithm, 63, "Not enough room for the key: 63 bytes available, 64 bytes needed"},
        {&g_MARC4EncryptionAlgorithm, 0, "Not enough room for the key: 0 bytes available, 64 bytes needed"},
        {&g_Salsa20EncryptionAlgorithm, 79, "Not enough room for the key: 79 bytes available, 80 bytes needed"},
        {&g_Salsa20EncryptionAlgorithm, 64, "Not enough room for the key: 64 bytes available, 80 bytes needed"},
    };
    for (const Case& c : cases) {
        Bytes buffer(100, 0xEE);
        int32_t nKeyLength = -5;
        CApiError err;
        EXPECT_FALSE(c.pAlgorithm->GenerateKey(buffer.data(), c.nSize, nKeyLength, err));
        EXPECT_EQ(err.m_nNumber, 104801);
        EXPECT_EQ(err.m_nType, 0x301);
        EXPECT_EQ(err.m_sText, c.pszText);
        EXPECT_EQ(buffer, Bytes(100, 0xEE)) << "nothing written";
    }
}

TEST(ChannelCipher, GenerateKeyGerman)
{
    CTestLocale german(CTestLocale::German);
    unsigned char buffer[63];
    int32_t nKeyLength = 0;
    CApiError err;
    EXPECT_FALSE(g_MARC4EncryptionAlgorithm.GenerateKey(buffer, sizeof buffer, nKeyLength, err));
    EXPECT_EQ(err.m_sText, "Nicht genug Platz für den Schlüssel: 63 Bytes vorhanden, 64 Bytes benötigt");
}

TEST(ChannelCipher, GenerateKeyWritesExactlyTheKeyLength)
{
    CApiError err;
    int32_t nKeyLength = -1;
    Bytes none(16, 0xEE);
    EXPECT_TRUE(g_NoneEncryptionAlgorithm.GenerateKey(none.data(), 0, nKeyLength, err));
    EXPECT_EQ(nKeyLength, 0);
    EXPECT_EQ(none, Bytes(16, 0xEE));

    for (const CEncryptionAlgorithm* pAlgorithm :
         {static_cast<const CEncryptionAlgorithm*>(&g_MARC4EncryptionAlgorithm),
          static_cast<const CEncryptionAlgorithm*>(&g_Salsa20EncryptionAlgorithm)}) {
        const size_t nExpected = pAlgorithm == &g_MARC4EncryptionAlgorithm ? 64 : 80;
        Bytes first(200, 0), second(200, 0);
        ASSERT_TRUE(pAlgorithm->GenerateKey(first.data(), 200, nKeyLength, err)) << err.m_sText;
        EXPECT_EQ(nKeyLength, static_cast<int32_t>(nExpected));
        ASSERT_TRUE(pAlgorithm->GenerateKey(second.data(), static_cast<uint32_t>(nExpected), nKeyLength, err));
        EXPECT_NE(Bytes(first.begin(), first.begin() + nExpected), Bytes(second.begin(), second.begin() + nExpected))
            << "fresh material every call";
        EXPECT_EQ(Bytes(first.begin() + nExpected, first.end()), Bytes(200 - nExpected, 0)) << "nothing behind the key";
    }
}

// One packet as the sending side of a channel puts it on the wire.
Bytes EncodeOnePacket(CStreamFilter& filter, const Bytes& payload)
{
    const char* pOut = nullptr;
    int32_t nOut = 0;
    CApiError err;
    EXPECT_TRUE(filter.Encode(reinterpret_cast<const char*>(payload.data()), static_cast<uint32_t>(payload.size()),
                              true, pOut, nOut, err));
    return Bytes(pOut, pOut + nOut);
}

// The packet layout after deciphering: big-endian length, payload, big-endian
// Adler-32 as zlib computes it.
void ExpectPlainPacket(const Bytes& plain, const Bytes& payload)
{
    ASSERT_EQ(plain.size(), payload.size() + 8);
    EXPECT_EQ(GetBE32(plain.data()), payload.size());
    EXPECT_EQ(Bytes(plain.begin() + 4, plain.end() - 4), payload);
    const uint32_t nAdler = static_cast<uint32_t>(adler32(1L, payload.data(), static_cast<uInt>(payload.size())));
    EXPECT_EQ(GetBE32(plain.data() + 4 + payload.size()), nAdler);
}

TEST(ChannelCipher, EachDirectionUsesItsOwnHalfOfTheKey)
{
    const Bytes payload = Pattern(300, 4);
    {
        const Bytes key = Pattern(64, 11);
        CStreamFilter *pClient = nullptr, *pServer = nullptr;
        CApiError err;
        ASSERT_TRUE(g_MARC4EncryptionAlgorithm.CreateFilter(key.data(), 64, false, pClient, err));
        ASSERT_TRUE(g_MARC4EncryptionAlgorithm.CreateFilter(key.data(), 64, true, pServer, err));
        std::unique_ptr<CStreamFilter> a(pClient), b(pServer);
        // The connecting side enciphers with bytes 0-31, the accepting side with 32-63.
        const Bytes toServer = EncodeOnePacket(*pClient, payload);
        ExpectPlainPacket(Xor(toServer, Rc4Keystream(key.data(), 32, 1024, toServer.size())), payload);
        const Bytes toClient = EncodeOnePacket(*pServer, payload);
        ExpectPlainPacket(Xor(toClient, Rc4Keystream(key.data() + 32, 32, 1024, toClient.size())), payload);
    }
    {
        const Bytes key = Pattern(80, 12);
        CStreamFilter *pClient = nullptr, *pServer = nullptr;
        CApiError err;
        ASSERT_TRUE(g_Salsa20EncryptionAlgorithm.CreateFilter(key.data(), 80, false, pClient, err));
        ASSERT_TRUE(g_Salsa20EncryptionAlgorithm.CreateFilter(key.data(), 80, true, pServer, err));
        std::unique_ptr<CStreamFilter> a(pClient), b(pServer);
        // Each half is a 32-byte key followed by its 8-byte nonce.
        const Bytes toServer = EncodeOnePacket(*pClient, payload);
        ExpectPlainPacket(Xor(toServer, SalsaKeystream(key.data(), key.data() + 32, 12, toServer.size())), payload);
        const Bytes toClient = EncodeOnePacket(*pServer, payload);
        ExpectPlainPacket(Xor(toClient, SalsaKeystream(key.data() + 40, key.data() + 72, 12, toClient.size())),
                          payload);
    }
}

// Sends a long conversation both ways between two filters, in uneven portions
// and with occasional flushes, and reports whether every byte arrived.
bool Converse(CStreamFilter& sender, CStreamFilter& receiver, std::string& sFailure)
{
    const Bytes data = Pattern(300000, 5);
    Bytes wire, received;
    size_t nPos = 0;
    for (size_t nStep = 7; nPos < data.size(); nStep = (nStep * 7 + 3) % 70001 + 1) {
        const size_t n = std::min(nStep, data.size() - nPos);
        const char* pOut = nullptr;
        int32_t nOut = 0;
        CApiError err;
        const bool bFlush = nPos + n == data.size() || nStep % 5 == 0;
        if (!sender.Encode(reinterpret_cast<const char*>(data.data() + nPos), static_cast<uint32_t>(n), bFlush, pOut,
                           nOut, err)) {
            sFailure = err.m_sText;
            return false;
        }
        wire.insert(wire.end(), pOut, pOut + nOut);
        nPos += n;
    }
    for (size_t nDone = 0, nStep = 1; nDone < wire.size(); nStep = (nStep * 5 + 1) % 90001 + 1) {
        const size_t n = std::min(nStep, wire.size() - nDone);
        const char* pOut = nullptr;
        int32_t nOut = 0;
        CApiError err;
        if (!receiver.Decode(reinterpret_cast<const char*>(wire.data() + nDone), static_cast<uint32_t>(n), pOut,
                             nOut, err)) {
            sFailure = err.m_sText;
            return false;
        }
        received.insert(received.end(), pOut, pOut + nOut);
        nDone += n;
    }
    if (received != data) {
        sFailure = "data differ";
        return false;
    }
    return receiver.BytesNeeded() == 9;
}

TEST(ChannelCipher, ConnectingAndAcceptingSidesTalk)
{
    for (const CEncryptionAlgorithm* pAlgorithm :
         {static_cast<const CEncryptionAlgorithm*>(&g_MARC4EncryptionAlgorithm),
          static_cast<const CEncryptionAlgorithm*>(&g_Salsa20EncryptionAlgorithm)}) {
        unsigned char key[80];
        int32_t nKeyLength = 0;
        CApiError err;
        ASSERT_TRUE(pAlgorithm->GenerateKey(key, sizeof key, nKeyLength, err));
        CStreamFilter *pClient = nullptr, *pServer = nullptr;
        ASSERT_TRUE(pAlgorithm->CreateFilter(key, nKeyLength, false, pClient, err));
        ASSERT_TRUE(pAlgorithm->CreateFilter(key, nKeyLength, true, pServer, err));
        std::unique_ptr<CStreamFilter> a(pClient), b(pServer);
        std::string sFailure;
        EXPECT_TRUE(Converse(*pClient, *pServer, sFailure)) << pAlgorithm->GetName() << ": " << sFailure;
        EXPECT_TRUE(Converse(*pServer, *pClient, sFailure)) << pAlgorithm->GetName() << ": " << sFailure;
        // A second round on the same filters: the keystreams run on in step.
        EXPECT_TRUE(Converse(*pClient, *pServer, sFailure)) << pAlgorithm->GetName() << ": " << sFailure;

        // Two sides that both claim the same role cannot understand each other.
        for (bool bAccepting : {true, false}) {
            CStreamFilter *pOne = nullptr, *pTwo = nullptr;
            ASSERT_TRUE(pAlgorithm->CreateFilter(key, nKeyLength, bAccepting, pOne, err));
            ASSERT_TRUE(pAlgorithm->CreateFilter(key, nKeyLength, bAccepting, pTwo, err));
            std::unique_ptr<CStreamFilter> c(pOne), d(pTwo);
            EXPECT_FALSE(Converse(*pOne, *pTwo, sFailure)) << pAlgorithm->GetName();
        }
    }
}

TEST(ChannelCipher, NoneMakesPassThroughFilter)
{
    CStreamFilter* pFilter = nullptr;
    CApiError err;
    ASSERT_TRUE(g_NoneEncryptionAlgorithm.CreateFilter(nullptr, 0, false, pFilter, err));
    std::unique_ptr<CStreamFilter> owner(pFilter);
    const char data[] = "\xFFplain frame";
    const char* pOut = nullptr;
    int32_t nOut = 0;
    ASSERT_TRUE(pFilter->Encode(data, 12, false, pOut, nOut, err));
    EXPECT_EQ(pOut, data);
    EXPECT_EQ(nOut, 12);
    ASSERT_TRUE(pFilter->Decode(data, 5, pOut, nOut, err));
    EXPECT_EQ(pOut, data);
    EXPECT_EQ(nOut, 5);
    EXPECT_EQ(pFilter->BytesNeeded(), 1);
    EXPECT_EQ(pFilter->FilterKind(), 1);
}

} // namespace
