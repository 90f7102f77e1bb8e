// The crypto filter: how outgoing bytes are collected into packets, the
// packet layout and its Adler-32 (checked against zlib), and how received
// bytes are deciphered, checked and joined again, including packets split
// across calls, corrupted packets and impossible length fields.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "common/bytes.h"
#include "ombrixapi/apierror.h"

namespace {

// A plain packet: big-endian length, payload, big-endian Adler-32.
Bytes PlainPacket(const Bytes& payload)
{
    Bytes out;
    PutBE32(out, static_cast<uint32_t>(payload.size()));
    out = Concat(out, payload);
    PutBE32(out, static_cast<uint32_t>(adler32(1L, payload.data(), static_cast<uInt>(payload.size()))));
    return out;
}

// A filter over MARC4 ciphers, with the peer's two ciphers: one to encipher
// what the filter receives, one to decipher what it sends.
class CryptoFilterTest : public ::testing::Test {
protected:
    CryptoFilterTest()
        : m_InKey(Pattern(32, 1)), m_OutKey(Pattern(32, 2)),
          m_Filter(new CMARC4StreamCipher(m_InKey.data()), new CMARC4StreamCipher(m_OutKey.data())),
          m_PeerSend(m_InKey.data()), m_PeerReceive(m_OutKey.data())
    {
    }

    // Enciphers plain bytes as the peer sends them.
    Bytes Wire(Bytes plain)
    {
        m_PeerSend.ProcessData(plain.data(), static_cast<uint32_t>(plain.size()));
        return plain;
    }

    // Encodes n bytes of a pattern; answers the deciphered packet handed back.
    Bytes Encode(size_t nLength, bool bFlush, unsigned nSeed = 3)
    {
        const Bytes data = Pattern(nLength, nSeed);
        const char* pOut = nullptr;
        int32_t nOut = -1;
        CApiError err;
        EXPECT_TRUE(m_Filter.Encode(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(nLength), bFlush,
                                    pOut, nOut, err))
            << err.m_sText;
        Bytes packet(pOut, pOut + nOut);
        m_PeerReceive.ProcessData(packet.data(), static_cast<uint32_t>(packet.size()));
        return packet;
    }

    bool Decode(const Bytes& wire, Bytes& decoded, CApiError& err)
    {
        const char* pOut = nullptr;
        int32_t nOut = -1;
        const bool bOk = m_Filter.Decode(reinterpret_cast<const char*>(wire.data()),
                                         static_cast<uint32_t>(wire.size()), pOut, nOut, err);
        EXPECT_GE(nOut, 0);
        decoded.assign(pOut, pOut + (nOut > 0 ? nOut : 0));
        return bOk;
    }

    Bytes m_InKey, m_OutKey;
    CCryptoFilter m_Filter;
    CMARC4StreamCipher m_PeerSend, m_PeerReceive;
};

TEST_F(CryptoFilterTest, FlushWithNothingPendingHandsBackNothing)
{
    EXPECT_TRUE(Encode(0, true).empty());
    EXPECT_TRUE(Encode(0, false).empty());
    EXPECT_EQ(m_Filter.FilterKind(), 2);
}

TEST_F(CryptoFilterTest, PacketLayoutAndChecksum)
{
    const Bytes packet = Encode(1000, true, 8);
    EXPECT_EQ(packet, PlainPacket(Pattern(1000, 8)));
    // The keystream runs on into the next packet.
    EXPECT_EQ(Encode(1, true, 9), PlainPacket(Pattern(1, 9)));
}

TEST_F(CryptoFilterTest, PacketsCompleteAboveSixtyThousandBytesOrOnFlush)
{
    struct Step {
        size_t nLength;
        bool bFlush;
        size_t nPacket;   // bytes handed back, 0 for none
    };
    const std::vector<std::vector<Step>> cases = {
        {{30000, false, 0}, {30000, false, 60008}},
        {{29996, false, 0}, {30000, false, 0}, {1, false, 59997 + 8}},
        {{29996, false, 0}, {30000, false, 0}, {0, true, 59996 + 8}},
        {{100000, false, 100008}},
        {{10, false, 0}, {0, false, 0}, {5, true, 23}, {0, true, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        CCryptoFilter filter(new CMARC4StreamCipher(m_InKey.data()), new CMARC4StreamCipher(m_OutKey.data()));
        CMARC4StreamCipher peer(m_OutKey.data());
        Bytes payload;
        for (const Step& step : cases[i]) {
            const Bytes data = Pattern(step.nLength, static_cast<unsigned>(payload.size()));
            payload.insert(payload.end(), data.begin(), data.end());
            const char* pOut = nullptr;
            int32_t nOut = -1;
            CApiError err;
            ASSERT_TRUE(filter.Encode(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()),
                                      step.bFlush, pOut, nOut, err));
            ASSERT_EQ(static_cast<size_t>(nOut), step.nPacket) << "case " << i;
            if (nOut > 0) {
                Bytes packet(pOut, pOut + nOut);
                peer.ProcessData(packet.data(), static_cast<uint32_t>(packet.size()));
                EXPECT_EQ(packet, PlainPacket(payload)) << "case " << i;
                payload.clear();
            }
        }
    }
}

TEST_F(CryptoFilterTest, EncodeLengthLimit)
{
    EXPECT_EQ(Encode(1048576, true).size(), 1048576u + 8);

    Bytes big(1048577);
    const char* pOut = nullptr;
    int32_t nOut = -1;
    CApiError err;
    EXPECT_FALSE(m_Filter.Encode(reinterpret_cast<const char*>(big.data()), 1048577, true, pOut, nOut, err));
    EXPECT_EQ(nOut, 0);
    EXPECT_EQ(err.m_nNumber, 104803);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText.rfind("Invalid buffer size: ", 0), 0u) << err.m_sText;
    // The refused call left nothing pending.
    EXPECT_TRUE(Encode(0, true).empty());
}

TEST_F(CryptoFilterTest, PacketSplitIntoSingleBytes)
{
    const Bytes payload = Pattern(20, 4);
    const Bytes wire = Wire(PlainPacket(payload));
    EXPECT_EQ(m_Filter.BytesNeeded(), 9);
    for (size_t i = 0; i < wire.size(); ++i) {
        const char sentinel = 0;
        const char* pOut = &sentinel;
        int32_t nOut = -1;
        CApiError err;
        ASSERT_TRUE(m_Filter.Decode(reinterpret_cast<const char*>(&wire[i]), 1, pOut, nOut, err));
        const size_t nHeld = i + 1;
        if (nHeld < wire.size()) {
            EXPECT_EQ(nOut, 0);
            EXPECT_EQ(pOut, &sentinel) << "output pointer untouched";
            EXPECT_EQ(m_Filter.BytesNeeded(), nHeld <= 8 ? int32_t(9 - nHeld) : int32_t(wire.size() - nHeld));
        } else {
            EXPECT_EQ(Bytes(pOut, pOut + nOut), payload);
            EXPECT_EQ(m_Filter.BytesNeeded(), 9);
        }
    }
}

TEST_F(CryptoFilterTest, TwoPacketsAndTheStartOfAThird)
{
    const Bytes one = Pattern(50, 1), two = Pattern(7, 2), three = Pattern(100, 3);
    Bytes plain = PlainPacket(one);
    const Bytes second = PlainPacket(two), third = PlainPacket(three);
    plain.insert(plain.end(), second.begin(), second.end());
    plain.insert(plain.end(), third.begin(), third.begin() + 12);
    Bytes decoded;
    CApiError err;
    ASSERT_TRUE(Decode(Wire(plain), decoded, err)) << err.m_sText;
    Bytes joined = one;
    joined.insert(joined.end(), two.begin(), two.end());
    EXPECT_EQ(decoded, joined);
    EXPECT_EQ(m_Filter.BytesNeeded(), 96);

    ASSERT_TRUE(Decode(Wire(Bytes(third.begin() + 12, third.end())), decoded, err)) << err.m_sText;
    EXPECT_EQ(decoded, three);
    EXPECT_EQ(m_Filter.BytesNeeded(), 9);
}

TEST_F(CryptoFilterTest, ZeroLengthFieldIsRefused)
{
    Bytes decoded;
    CApiError err;
    ASSERT_TRUE(Decode(Wire({0, 0, 0, 0}), decoded, err));
    EXPECT_EQ(m_Filter.BytesNeeded(), 5);
    EXPECT_FALSE(Decode(Wire({1, 2, 3, 4, 5}), decoded, err));
    EXPECT_TRUE(decoded.empty());
    EXPECT_EQ(err.m_nNumber, 104803);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, "Invalid buffer size: 0 bytes.");
}

TEST_F(CryptoFilterTest, LengthFieldAboveLargestPacketIsRefused)
{
    // The largest packet the encoder makes: 59,996 bytes pending plus a full
    // 1 MiB call.  It must come through; one byte more cannot be genuine.
    CCryptoFilter sender(new CMARC4StreamCipher(m_OutKey.data()), new CMARC4StreamCipher(m_InKey.data()));
    const Bytes first = Pattern(59996, 1), second = Pattern(1048576, 2);
    const char* pOut = nullptr;
    int32_t nOut = -1;
    CApiError err;
    ASSERT_TRUE(sender.Encode(reinterpret_cast<const char*>(first.data()), 59996, false, pOut, nOut, err));
    ASSERT_EQ(nOut, 0);
    ASSERT_TRUE(sender.Encode(reinterpret_cast<const char*>(second.data()), 1048576, false, pOut, nOut, err));
    ASSERT_EQ(static_cast<uint64_t>(nOut), CCryptoFilter::MAX_PACKET_PAYLOAD + 8);
    const Bytes wire(pOut, pOut + nOut);
    Bytes received;
    for (size_t nDone = 0; nDone < wire.size(); nDone += CCryptoFilter::MAX_DECODE_LENGTH) {
        const size_t n = std::min<size_t>(CCryptoFilter::MAX_DECODE_LENGTH, wire.size() - nDone);
        Bytes decoded;
        ASSERT_TRUE(Decode(Bytes(wire.begin() + nDone, wire.begin() + nDone + n), decoded, err)) << err.m_sText;
        received.insert(received.end(), decoded.begin(), decoded.end());
    }
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(received, expected);

    // Lengths that no sound peer sends, including ones whose packet end would
    // wrap around 32 bits.
    for (uint32_t nField : {uint32_t(CCryptoFilter::MAX_PACKET_PAYLOAD + 1), 0x7FFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        CCryptoFilter filter(new CMARC4StreamCipher(m_InKey.data()), new CMARC4StreamCipher(m_OutKey.data()));
        CMARC4StreamCipher peer(m_InKey.data());
        Bytes plain;
        PutBE32(plain, nField);
        const Bytes rest = Pattern(20, 5);
        plain.insert(plain.end(), rest.begin(), rest.end());
        peer.ProcessData(plain.data(), static_cast<uint32_t>(plain.size()));
        CApiError fieldErr;
        const char* pDecoded = nullptr;
        int32_t nDecoded = -1;
        EXPECT_FALSE(filter.Decode(reinterpret_cast<const char*>(plain.data()), static_cast<uint32_t>(plain.size()),
                                   pDecoded, nDecoded, fieldErr));
        EXPECT_EQ(nDecoded, 0);
        EXPECT_EQ(fieldErr.m_nNumber, 104803) << nField;
        EXPECT_EQ(filter.BytesNeeded(), 1);
    }
}

TEST_F(CryptoFilterTest, DecodeLengthLimit)
{
    Bytes big(1048585);
    Bytes decoded;
    CApiError err;
    EXPECT_FALSE(Decode(big, decoded, err));
    EXPECT_EQ(err.m_nNumber, 104803);
    EXPECT_EQ(err.m_sText.rfind("Invalid buffer size: ", 0), 0u) << err.m_sText;
    EXPECT_EQ(m_Filter.BytesNeeded(), 9) << "nothing taken";

    // Exactly the limit: one packet of 1 MiB.
    const Bytes payload = Pattern(1048576, 6);
    const Bytes wire = Wire(PlainPacket(payload));
    ASSERT_EQ(wire.size(), 1048584u);
    ASSERT_TRUE(Decode(wire, decoded, err)) << err.m_sText;
    EXPECT_EQ(decoded, payload);
    EXPECT_TRUE(Decode(Bytes(), decoded, err));
    EXPECT_TRUE(decoded.empty());
}

TEST_F(CryptoFilterTest, FlippedBitFailsTheChecksum)
{
    const Bytes payload = Pattern(64, 7);
    const Bytes plain = PlainPacket(payload);
    // Bits in the payload (first, middle, last byte) and in the checksum.
    for (size_t nByte : {size_t(4), size_t(40), size_t(67), size_t(68), size_t(71)}) {
        for (int nBit : {0, 7}) {
            CCryptoFilter filter(new CMARC4StreamCipher(m_InKey.data()), new CMARC4StreamCipher(m_OutKey.data()));
            CMARC4StreamCipher peer(m_InKey.data());
            Bytes wire = plain;
            peer.ProcessData(wire.data(), static_cast<uint32_t>(wire.size()));
            wire[nByte] ^= static_cast<unsigned char>(1 << nBit);
            const char* pOut = nullptr;
            int32_t nOut = -1;
            CApiError err;
            EXPECT_FALSE(filter.Decode(reinterpret_cast<const char*>(wire.data()), static_cast<uint32_t>(wire.size()),
                                       pOut, nOut, err));
            EXPECT_EQ(nOut, 0);
            EXPECT_EQ(err.m_nNumber, 104802) << nByte << "/" << nBit;
            EXPECT_EQ(err.m_nType, 0x301);
            EXPECT_EQ(err.m_sText, "The checksum of a received packet is invalid");
        }
    }
}

TEST_F(CryptoFilterTest, ChecksumMatchesZlibForLongPayloads)
{
    // Long enough that the Adler-32 sums wrap their modulus many times.
    for (size_t nLength : {size_t(1), size_t(5552), size_t(5553), size_t(200000)}) {
        const Bytes packet = Encode(nLength, true, static_cast<unsigned>(nLength));
        ASSERT_EQ(packet.size(), nLength + 8);
        const Bytes payload = Pattern(nLength, static_cast<unsigned>(nLength));
        EXPECT_EQ(GetBE32(packet.data() + 4 + nLength),
                  static_cast<uint32_t>(adler32(1L, payload.data(), static_cast<uInt>(nLength))));
        EXPECT_EQ(Bytes(packet.begin() + 4, packet.end() - 4), payload);
    }
}

} // namespace
