// Feeds arbitrary packets to the decoding side of the crypto filter and
// checks what comes out against a plain reading of the packet format
// (length, payload, Adler-32): the payloads of the sound packets before the
// first broken one, in order, and a refusal once a broken one has arrived.
// The input holds the packets as plain bytes; with a real channel cipher
// the target enciphers them with a second cipher of the same key first, so
// the filter deciphers them back.  Another mode sends the input through the
// encoding side of one filter and the decoding side of its peer and wants
// the same bytes back.
//
// Input: one control byte, then the bytes.
//   bits 0-1  cipher: 0, 3 none (the bytes as they are), 1 MARC4, 2 Salsa20
//   bits 2-3  how the bytes are cut into Decode calls: 0 all at once,
//             1 what BytesNeeded asks for (as a channel reads), 2 1-7 bytes,
//             3 blocks of 1000
//   bit 4     round trip through Encode (cuts as above, every third call
//             flushes) instead of packets
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

// Deciphers nothing: the packets arrive as the input holds them.
class CPlainCipher : public CStreamCipher {
public:
    void ProcessData(unsigned char*, uint32_t) override {}
};

constexpr unsigned char kKey[80] = {
    0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01,
    0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0, 0x02,
    0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8A, 0x9B, 0xAC, 0xBD, 0xCE, 0xDF, 0xE0, 0xF1, 0x03,
    0x14, 0x25, 0x36, 0x47, 0x58, 0x69, 0x7A, 0x8B, 0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2, 0x04};

// A cipher of the kind the control byte picks; nHalf 0 or 1 picks the key
// of one direction.
CStreamCipher* NewCipher(unsigned nKind, unsigned nHalf)
{
    switch (nKind) {
    case 1:
        return new CMARC4StreamCipher(kKey + 32 * nHalf);
    case 2:
        return new CSalsa20_12_StreamCipher(kKey + 40 * nHalf, kKey + 40 * nHalf + 32);
    default:
        return new CPlainCipher;
    }
}

[[noreturn]] void Fault(const char* pszWhat)
{
    fprintf(stderr, "crypto filter: %s\n", pszWhat);
    abort();
}

uint32_t GetBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The plain reading of a packet stream: the joined payloads of the sound
// packets before the first broken one; bBroken when a broken one has
// arrived (its length field refused once nine bytes of it are there, its
// checksum once all of it is).
FuzzBytes ReadPackets(const FuzzBytes& stream, bool& bBroken)
{
    FuzzBytes payloads;
    bBroken = false;
    size_t nOffset = 0;
    while (stream.size() - nOffset >= 9) {
        const uint32_t nLength = GetBE32(&stream[nOffset]);
        if (nLength == 0 || nLength > CCryptoFilter::MAX_PACKET_PAYLOAD) {
            bBroken = true;
            break;
        }
        if (stream.size() - nOffset < uint64_t(nLength) + 8)
            break;
        const unsigned char* pPayload = &stream[nOffset + 4];
        if (adler32(adler32(0L, Z_NULL, 0), pPayload, nLength) != GetBE32(pPayload + nLength)) {
            bBroken = true;
            break;
        }
        payloads.insert(payloads.end(), pPayload, pPayload + nLength);
        nOffset += uint64_t(nLength) + 8;
    }
    return payloads;
}

// The size of the next piece of nLeft bytes.
size_t PieceSize(unsigned nCut, size_t nCall, size_t nLeft, CStreamFilter& decoder)
{
    switch (nCut) {
    case 1:
        return std::min<size_t>(nLeft, static_cast<size_t>(std::max<int32_t>(decoder.BytesNeeded(), 1)));
    case 2:
        return std::min<size_t>(nLeft, 1 + nCall % 7);
    case 3:
        return std::min<size_t>(nLeft, 1000);
    default:
        return nLeft;
    }
}

// Hands the stream to the decoder piece by piece; answers what it decoded
// and whether it refused the stream (it is not called after a refusal).
FuzzBytes DecodeAll(CStreamFilter& decoder, const FuzzBytes& stream, unsigned nCut, bool& bRefused)
{
    FuzzBytes decoded;
    bRefused = false;
    size_t nOffset = 0;
    for (size_t nCall = 0; nOffset < stream.size(); ++nCall) {
        const size_t n = PieceSize(nCut, nCall, stream.size() - nOffset, decoder);
        const char* pDecoded = nullptr;
        int32_t nDecoded = -1;
        CApiError error;
        if (!decoder.Decode(reinterpret_cast<const char*>(&stream[nOffset]), static_cast<uint32_t>(n), pDecoded,
                            nDecoded, error)) {
            if (error.m_nNumber == 0)
                Fault("a refusal without an error");
            bRefused = true;
            return decoded;
        }
        if (nDecoded < 0 || (nDecoded > 0 && pDecoded == nullptr))
            Fault("a decoded length without bytes");
        decoded.insert(decoded.end(), pDecoded, pDecoded + nDecoded);
        if (decoder.BytesNeeded() < 0)
            Fault("a negative count of bytes needed");
        nOffset += n;
    }
    return decoded;
}

void CheckPackets(unsigned nKind, unsigned nCut, const FuzzBytes& packets)
{
    bool bBroken = false;
    const FuzzBytes expected = ReadPackets(packets, bBroken);

    FuzzBytes stream = packets;
    if (!stream.empty()) {
        std::unique_ptr<CStreamCipher> pSender(NewCipher(nKind, 0));
        pSender->ProcessData(stream.data(), static_cast<uint32_t>(stream.size()));
    }
    CCryptoFilter decoder(NewCipher(nKind, 0), NewCipher(nKind, 1));
    bool bRefused = false;
    const FuzzBytes decoded = DecodeAll(decoder, stream, nCut, bRefused);

    if (bRefused != bBroken)
        Fault(bBroken ? "a broken packet was taken" : "sound packets were refused");
    // Packets completed in the call that brought the broken one are dropped
    // with it; everything handed out is sound.
    if (decoded.size() > expected.size() || !std::equal(decoded.begin(), decoded.end(), expected.begin()))
        Fault("decoded bytes differ from the payloads");
    if (!bBroken && decoded != expected)
        Fault("payloads of sound packets were not handed out");
}

void CheckRoundTrip(unsigned nKind, unsigned nCut, const FuzzBytes& data)
{
    CCryptoFilter sender(NewCipher(nKind, 0), NewCipher(nKind, 1));
    CCryptoFilter receiver(NewCipher(nKind, 1), NewCipher(nKind, 0));
    FuzzBytes stream;
    size_t nOffset = 0;
    for (size_t nCall = 0;; ++nCall) {
        const size_t nLeft = data.size() - nOffset;
        const size_t n = nCut == 0 ? nLeft : std::min<size_t>(nLeft, nCut == 2 ? 1 + nCall % 7 : 1000);
        const bool bLast = n == nLeft;
        const char* pPackets = nullptr;
        int32_t nPackets = -1;
        CApiError error;
        if (!sender.Encode(reinterpret_cast<const char*>(data.data()) + nOffset, static_cast<uint32_t>(n),
                           bLast || nCall % 3 == 2, pPackets, nPackets, error))
            Fault("a small block was not encoded");
        if (nPackets < 0 || (nPackets > 0 && pPackets == nullptr))
            Fault("an encoded length without bytes");
        stream.insert(stream.end(), pPackets, pPackets + nPackets);
        nOffset += n;
        if (bLast)
            break;
    }
    bool bRefused = false;
    const FuzzBytes decoded = DecodeAll(receiver, stream, nCut, bRefused);
    if (bRefused || decoded != data)
        Fault("the round trip changed the bytes");
}

FuzzBytes Packet(const FuzzBytes& payload)
{
    FuzzBytes packet;
    FuzzAppendBE32(packet, static_cast<uint32_t>(payload.size()));
    FuzzAppend(packet, payload);
    FuzzAppendBE32(packet, static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), payload.data(),
                                                         static_cast<uInt>(payload.size()))));
    return packet;
}

// Seeds: packet streams as the filter's own encoder writes them (one
// packet, several, a flushed tail) for each cipher and cut, one with a
// broken checksum, and round-trip inputs.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const FuzzBytes hello = {'h', 'e', 'l', 'l', 'o'};
    FuzzBytes big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    // The plain cipher's encoder writes the packets as they travel.
    CCryptoFilter encoder(new CPlainCipher, new CPlainCipher);
    FuzzBytes stream;
    for (const FuzzBytes* pPart : {&hello, static_cast<const FuzzBytes*>(&big), &hello}) {
        const char* pPackets = nullptr;
        int32_t nPackets = 0;
        CApiError error;
        encoder.Encode(reinterpret_cast<const char*>(pPart->data()), static_cast<uint32_t>(pPart->size()), true,
                       pPackets, nPackets, error);
        stream.insert(stream.end(), pPackets, pPackets + nPackets);
    }
    for (unsigned nControl : {0u, 1u, 2u, 4u, 8u, 13u}) {
        FuzzBytes seed = {static_cast<unsigned char>(nControl)};
        FuzzAppend(seed, stream);
        writer.Write("packets-" + std::to_string(nControl), seed);
    }
    FuzzBytes broken = {0};
    FuzzAppend(broken, Packet(hello));
    broken.back() ^= 1;
    writer.Write("broken-checksum", broken);
    for (unsigned nControl : {16u, 17u, 26u}) {
        FuzzBytes seed = {static_cast<unsigned char>(nControl)};
        FuzzAppend(seed, big);
        writer.Write("roundtrip-" + std::to_string(nControl), seed);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const unsigned nControl = input.Byte();
    const unsigned nKind = nControl & 3;
    const unsigned nCut = (nControl >> 2) & 3;
    if (nControl & 16)
        CheckRoundTrip(nKind, nCut, input.Rest());
    else
        CheckPackets(nKind, nCut, input.Rest());
    return 0;
}
