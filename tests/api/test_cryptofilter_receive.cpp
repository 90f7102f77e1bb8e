// Receiving without copies: the crypto filter's receive space (bytes read
// straight into its memory, deciphered and checked there, taken out by the
// reader) against Decode, the packets the encoder makes against a reference
// built from zlib's Adler-32 and Crypto++'s Salsa20 (the bytes on the wire),
// and the channel's reader over a sender whose bytes arrive one at a time or
// in odd pieces, with reads refused until their bytes are there.
#include <gtest/gtest.h>

#include <crypto++/algparam.h>
#include <crypto++/argnames.h>
#include <crypto++/salsa.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "api/encryptionbuffer.h"
#include "api/handshake.h"
#include "common/bytes.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr int kChannelKey = CSalsa20EncryptionAlgorithm::KEY_LENGTH;

std::unique_ptr<CStreamFilter> SalsaFilter(const Bytes& key, bool bAccepting)
{
    CStreamFilter* pFilter = nullptr;
    CApiError err;
    EXPECT_TRUE(g_Salsa20EncryptionAlgorithm.CreateFilter(key.data(), kChannelKey, bAccepting, pFilter, err));
    return std::unique_ptr<CStreamFilter>(pFilter);
}

// Write sizes of a sender: mostly small, some around the packet threshold,
// some of a whole encode call; every fifth write flushes.
struct CWrite {
    uint32_t nLength;
    bool bFlush;
};

std::vector<CWrite> PlanWrites(std::mt19937& rng, size_t nTotal, uint32_t nLargest)
{
    std::vector<CWrite> writes;
    size_t nSum = 0;
    while (nSum < nTotal) {
        uint32_t n;
        switch (rng() % 6) {
        case 0: n = 1 + rng() % 8; break;
        case 1: n = 1 + rng() % 3000; break;
        case 2: n = 59990 + rng() % 12; break;
        case 3: n = 1 + rng() % nLargest; break;
        default: n = 1 + rng() % 20000; break;
        }
        n = static_cast<uint32_t>(std::min<size_t>(n, nTotal - nSum));
        writes.push_back({n, rng() % 5 == 0});
        nSum += n;
    }
    writes.back().bFlush = true;
    return writes;
}

// The wire bytes a filter encodes for the writes of plain.
Bytes EncodeAll(CStreamFilter& filter, const Bytes& plain, const std::vector<CWrite>& writes)
{
    Bytes wire;
    size_t nAt = 0;
    for (const CWrite& w : writes) {
        const char* pOut = nullptr;
        int32_t nOut = -1;
        CApiError err;
        EXPECT_TRUE(filter.Encode(reinterpret_cast<const char*>(plain.data() + nAt), w.nLength, w.bFlush, pOut,
                                  nOut, err))
            << err.m_sText;
        if (nOut > 0)
            wire.insert(wire.end(), pOut, pOut + nOut);
        nAt += w.nLength;
    }
    return wire;
}

// ---- the encoder's bytes ----------------------------------------------------------

// The packets of the writes as the packet layout defines them, with zlib's
// checksum, enciphered by Crypto++'s Salsa20/12 with the connecting side's
// half of the key: what a peer of any implementation puts on the wire.
Bytes ReferenceWire(const Bytes& key, const Bytes& plain, const std::vector<CWrite>& writes)
{
    Bytes wire, pending;
    size_t nAt = 0;
    auto seal = [&] {
        Bytes packet;
        PutBE32(packet, static_cast<uint32_t>(pending.size()));
        packet = Concat(packet, pending);
        PutBE32(packet, static_cast<uint32_t>(adler32(1L, pending.data(), static_cast<uInt>(pending.size()))));
        wire = Concat(wire, packet);
        pending.clear();
    };
    for (const CWrite& w : writes) {
        pending.insert(pending.end(), plain.begin() + static_cast<long>(nAt),
                       plain.begin() + static_cast<long>(nAt + w.nLength));
        nAt += w.nLength;
        if (pending.size() + 4 > CCryptoFilter::PACKET_THRESHOLD || (w.bFlush && !pending.empty()))
            seal();
    }
    CryptoPP::Salsa20::Encryption cipher;
    cipher.SetKey(key.data(), 32,
                  CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 12)(
                      CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(key.data() + 32, 8, false)));
    cipher.ProcessData(wire.data(), wire.data(), wire.size());
    return wire;
}

// Inputs that make a packet alone (taken from the caller's memory) and
// inputs collected with earlier ones give the bytes of the reference.
TEST(CryptoFilterReceive, EncodedBytesMatchAReferenceOfTheLayout)
{
    std::mt19937 rng(1);
    for (int nCase = 0; nCase < 4; ++nCase) {
        const Bytes key = RandomBytes(rng, kChannelKey);
        const Bytes plain = RandomBytes(rng, 3 * 1048576 + 1234);
        const std::vector<CWrite> writes = PlanWrites(rng, plain.size(), CCryptoFilter::MAX_ENCODE_LENGTH);
        auto pFilter = SalsaFilter(key, false);
        EXPECT_TRUE(EncodeAll(*pFilter, plain, writes) == ReferenceWire(key, plain, writes)) << "case " << nCase;
    }
}

// ---- the filter's receive space ---------------------------------------------------

// Reads the wire into the receive space in pieces of random size (up to the
// room) and takes plain bytes in reads of random size while they are ready.
Bytes ReceiveInPlace(CStreamFilter& filter, const Bytes& wire, std::mt19937& rng)
{
    Bytes plain;
    size_t nAt = 0;
    while (nAt < wire.size() || filter.DecodedReady() != 0) {
        if (nAt < wire.size()) {
            uint32_t nRoom = 0;
            CApiError err;
            const uint32_t nWant = 1 + rng() % 70000;
            char* pSpace = filter.ReceiveSpace(nWant, nRoom, err);
            EXPECT_NE(pSpace, nullptr) << err.m_sText;
            EXPECT_GE(nRoom, nWant);
            if (pSpace == nullptr)
                return plain;
            const size_t n = std::min<size_t>({wire.size() - nAt, nRoom, rng() % 3 == 0 ? 1 + rng() % 9 : nWant});
            std::memcpy(pSpace, wire.data() + nAt, n);
            EXPECT_TRUE(filter.CommitReceived(static_cast<uint32_t>(n), err)) << err.m_sText;
            nAt += n;
        }
        while (filter.DecodedReady() != 0 && rng() % 4 != 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(filter.DecodedReady(), 1 + rng() % 100000));
            const size_t nOld = plain.size();
            plain.resize(nOld + n);
            filter.TakeDecoded(plain.data() + nOld, n);
        }
    }
    return plain;
}

TEST(CryptoFilterReceive, ReceiveSpaceGivesThePlainBytesOfDecode)
{
    std::mt19937 rng(2);
    const Bytes key = RandomBytes(rng, kChannelKey);
    const Bytes plain = RandomBytes(rng, 5 * 1048576 + 99);
    const std::vector<CWrite> writes = PlanWrites(rng, plain.size(), CCryptoFilter::MAX_ENCODE_LENGTH);
    auto pSender = SalsaFilter(key, false);
    const Bytes wire = EncodeAll(*pSender, plain, writes);

    auto pInPlace = SalsaFilter(key, true);
    EXPECT_TRUE(ReceiveInPlace(*pInPlace, wire, rng) == plain);
    EXPECT_EQ(pInPlace->BytesNeeded(), 9);

    // The same bytes through Decode, in pieces of random size.
    auto pDecoding = SalsaFilter(key, true);
    Bytes decoded;
    for (size_t nAt = 0; nAt < wire.size();) {
        const size_t n = std::min<size_t>(wire.size() - nAt, 1 + rng() % CCryptoFilter::MAX_DECODE_LENGTH);
        const char* pOut = nullptr;
        int32_t nOut = 0;
        CApiError err;
        ASSERT_TRUE(pDecoding->Decode(reinterpret_cast<const char*>(wire.data() + nAt), static_cast<uint32_t>(n), pOut,
                                      nOut, err))
            << err.m_sText;
        decoded.insert(decoded.end(), pOut, pOut + nOut);
        nAt += n;
    }
    EXPECT_TRUE(decoded == plain);

    // A plain channel's filter hands its bytes back as they came.
    CNoFilter none;
    std::mt19937 rngPlain(3);
    EXPECT_TRUE(ReceiveInPlace(none, wire, rngPlain) == wire);
}

// Broken packets are refused through the receive space as through Decode.
TEST(CryptoFilterReceive, ReceiveSpaceRefusesWhatDecodeRefuses)
{
    std::mt19937 rng(4);
    const Bytes key = RandomBytes(rng, kChannelKey);
    const Bytes plain = RandomBytes(rng, 200000);
    auto pSender = SalsaFilter(key, false);
    const Bytes wire = EncodeAll(*pSender, plain, {{100000, true}, {100000, true}});
    ASSERT_EQ(wire.size(), 200016u);
    struct Case {
        size_t nByte;   // flipped byte of the wire
        int64_t nError;
    };
    // A payload byte and a checksum byte of the second packet, a length byte
    // of the first (its length field then lies above the largest packet).
    for (const Case& c : {Case{100008 + 4 + 50000, 104802}, Case{200015, 104802}, Case{0, 104803}}) {
        Bytes broken = wire;
        broken[c.nByte] ^= 0x80;
        auto pFilter = SalsaFilter(key, true);
        size_t nAt = 0;
        bool bRefused = false;
        CApiError err;
        while (nAt < broken.size() && !bRefused) {
            uint32_t nRoom = 0;
            char* pSpace = pFilter->ReceiveSpace(65536, nRoom, err);
            ASSERT_NE(pSpace, nullptr);
            const size_t n = std::min<size_t>(broken.size() - nAt, 65536);
            std::memcpy(pSpace, broken.data() + nAt, n);
            bRefused = !pFilter->CommitReceived(static_cast<uint32_t>(n), err);
            nAt += n;
        }
        EXPECT_TRUE(bRefused) << c.nByte;
        EXPECT_EQ(err.m_nNumber, c.nError) << c.nByte;
        // Nothing of the packet that failed became ready.
        EXPECT_EQ(pFilter->DecodedReady(), c.nByte > 100008 ? 100000u : 0u) << c.nByte;
    }
}

// ---- the channel's reader ------------------------------------------------------------

// A sender whose peer's bytes arrive when the test says so, and which hands
// out at most nPerRead of them per read.
class CTrickleSender : public VirtualSender {
public:
    void Arrive(const unsigned char* p, size_t n) { m_Arrived.insert(m_Arrived.end(), p, p + n); }
    size_t Waiting() const { return m_Arrived.size() - m_nRead; }
    size_t m_nPerRead = SIZE_MAX;

    long Send(const void*, unsigned nLen) override { return static_cast<long>(nLen); }
    long Receive(void* pBuf, unsigned nSize) override
    {
        const size_t n = std::min<size_t>({nSize, m_nPerRead, Waiting()});
        if (n != 0)
            std::memcpy(pBuf, m_Arrived.data() + m_nRead, n);
        m_nRead += n;
        m_bMoved = n != 0;
        return static_cast<long>(n);
    }
    void Close(bool) override { m_bConnected = false; }
    bool IsConnected() override { return m_bConnected; }
    uint64_t GetPeerAddress() override { return 0x7F000001; }
    bool LastSendMoved() override { return true; }
    bool LastReceiveMoved() override { return m_bMoved; }
    int GetLastErrno() override { return 0; }
    bool IsAccepted() override { return true; }

private:
    Bytes m_Arrived;
    size_t m_nRead = 0;
    bool m_bMoved = false;
    bool m_bConnected = true;
};

// A key exchange that has ended before it began: it hands over the filter.
class CFixedHandshake : public CGenericHandshake {
public:
    explicit CFixedHandshake(std::unique_ptr<CStreamFilter> pFilter) : m_pFilter(std::move(pFilter)) {}
    unsigned GetNextStep(int& nDirection, unsigned& nLength) override
    {
        nDirection = HANDSHAKE_DONE;
        nLength = 0;
        return 0;
    }
    bool Produce(unsigned char*, CApiError&) override { return false; }
    bool Consume(const unsigned char*, CApiError&) override { return false; }
    bool GetResult(CStreamFilter*& pFilter, CApiError&) override
    {
        pFilter = m_pFilter.release();
        return pFilter != nullptr;
    }

private:
    std::unique_ptr<CStreamFilter> m_pFilter;
};

struct ReaderCase {
    const char* pszName;
    bool bEncrypted;
    bool bOneByte;   // else pieces of random size arrive
};

void PrintTo(const ReaderCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ChannelReader : public ::testing::TestWithParam<ReaderCase> {
protected:
    // The accepting side's channel over a trickle sender, and the bytes its
    // peer puts on the wire for plain (the first byte of a plain stream is
    // part of the data, 0xFF).
    void Start(const Bytes& plain, const std::vector<CWrite>& writes)
    {
        m_pSender = new CTrickleSender;
        std::mt19937 rng(7);
        const Bytes key = RandomBytes(rng, kChannelKey);
        if (GetParam().bEncrypted) {
            m_pChannel.reset(new CEncryptionSendReceiveBuffer(true, false, m_pSender,
                                                              new CFixedHandshake(SalsaFilter(key, true))));
            auto pPeer = SalsaFilter(key, false);
            m_Wire = Concat({CEncryptionSendReceiveBuffer::FIRST_BYTE_ENCRYPTED}, EncodeAll(*pPeer, plain, writes));
        } else {
            m_pChannel.reset(new CEncryptionSendReceiveBuffer(true, true, m_pSender, nullptr));
            m_Wire = plain;
        }
    }

    CTrickleSender* m_pSender = nullptr;  // owned by the channel
    std::unique_ptr<CEncryptionSendReceiveBuffer> m_pChannel;
    Bytes m_Wire;
};

// Every read is refused, leaving the reader's memory as it was, until its
// bytes have arrived, and retried (with other memory half of the time); the
// bytes come out whole and in order whatever the arrival and read sizes.
TEST_P(ChannelReader, RefusedReadsUntilTheBytesHaveArrived)
{
    std::mt19937 rng(GetParam().bOneByte ? 11 : 12);
    Bytes plain = RandomBytes(rng, GetParam().bOneByte ? 150000 : 2 * 1048576);
    plain[0] = CEncryptionSendReceiveBuffer::FIRST_BYTE_PLAIN;
    Start(plain, PlanWrites(rng, plain.size(), GetParam().bOneByte ? 70000 : CCryptoFilter::MAX_ENCODE_LENGTH));

    Bytes received;
    size_t nArrived = 0;
    uint64_t nRefused = 0;
    std::vector<Bytes> targets(2);
    while (received.size() < plain.size()) {
        const size_t nRead =
            std::min<size_t>(plain.size() - received.size(), rng() % 4 == 0 ? 1 + rng() % 200000 : 1 + rng() % 300);
        for (Bytes& t : targets)
            t.assign(nRead, 0xA5);
        size_t nTarget = 0;
        while (!m_pChannel->Receive(targets[nTarget].data(), static_cast<unsigned>(nRead))) {
            ASSERT_TRUE(m_pChannel->IsConnected());
            // The ends every time, all of it now and then.
            const Bytes& t = targets[nTarget];
            ASSERT_TRUE(t.front() == 0xA5 && t.back() == 0xA5 &&
                        (nRefused % 97 != 0 ||
                         std::all_of(t.begin(), t.end(), [](unsigned char c) { return c == 0xA5; })))
                << "a refused read wrote into the reader's memory";
            ASSERT_LT(nArrived, m_Wire.size()) << "all bytes arrived, the read is still refused";
            ++nRefused;
            const size_t nPiece = GetParam().bOneByte ? 1 : std::min<size_t>(m_Wire.size() - nArrived, rng() % 30000);
            m_pSender->Arrive(m_Wire.data() + nArrived, nPiece);
            nArrived += nPiece;
            nTarget = rng() % 2;
        }
        received.insert(received.end(), targets[nTarget].begin(), targets[nTarget].end());
    }
    EXPECT_TRUE(received == plain);
    EXPECT_GT(nRefused, 0u);
    EXPECT_EQ(m_pChannel->IsEncrypted(), GetParam().bEncrypted);
    // Nothing is left over, and nothing more is read.
    char c = 0;
    EXPECT_FALSE(m_pChannel->Receive(&c, 1));
    EXPECT_FALSE(m_pChannel->HasPendingReceive());
    EXPECT_TRUE(m_pChannel->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Arrival, ChannelReader,
    ::testing::Values(ReaderCase{"EncryptedOneByte", true, true}, ReaderCase{"EncryptedPieces", true, false},
                      ReaderCase{"PlainOneByte", false, true}, ReaderCase{"PlainPieces", false, false}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.pszName); });

// Reads that the bytes already received can serve are not refused, also
// when the sender hands out one byte per read; a broken packet closes the
// channel without handing over any byte of it.
TEST(ChannelReaderErrors, BrokenPacketClosesTheChannel)
{
    std::mt19937 rng(13);
    const Bytes key = RandomBytes(rng, kChannelKey);
    const Bytes plain = RandomBytes(rng, 3000);
    auto* pSender = new CTrickleSender;
    pSender->m_nPerRead = 1;
    CEncryptionSendReceiveBuffer channel(true, false, pSender, new CFixedHandshake(SalsaFilter(key, true)));
    auto pPeer = SalsaFilter(key, false);
    Bytes wire = Concat({CEncryptionSendReceiveBuffer::FIRST_BYTE_ENCRYPTED},
                        EncodeAll(*pPeer, plain, {{1000, true}, {2000, true}}));
    wire[1 + 1008 + 4 + 700] ^= 1;
    pSender->Arrive(wire.data(), wire.size());

    Bytes first(1000);
    ASSERT_TRUE(channel.Receive(first.data(), 1000));
    EXPECT_EQ(first, Bytes(plain.begin(), plain.begin() + 1000));
    Bytes rest(2000, 0xA5);
    EXPECT_FALSE(channel.Receive(rest.data(), 1));
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_EQ(rest, Bytes(2000, 0xA5));
}

} // namespace
