// Data filters of a channel: every byte that a channel sends or receives
// passes through one.  A plain channel uses the pass-through CNoFilter; an
// encrypted channel uses CCryptoFilter, which cuts the outgoing byte stream
// into checksummed packets, enciphers them with one stream cipher and, on the
// receiving side, deciphers, checks and joins them again with another.
//
// Packet on the wire (enciphered as a whole, the keystream running on from
// one packet to the next):
//   0      4  payload length N, unsigned big-endian, N >= 1
//   4      N  payload
//   4 + N  4  Adler-32 of the payload, big-endian
#pragma once

#include <cstdint>

#include "util/charbuffer.h"

class CApiError;

// One direction's stream cipher.  The keystream continues from call to call
// for the life of the object and is never reset.
class CStreamCipher {
public:
    CStreamCipher() = default;
    CStreamCipher(const CStreamCipher&) = delete;
    CStreamCipher& operator=(const CStreamCipher&) = delete;
    virtual ~CStreamCipher();

    // Enciphers or deciphers nLength bytes in place.
    virtual void ProcessData(unsigned char* pBuffer, uint32_t nLength) = 0;
};

// The per-channel data filter.  The memory handed back by Encode and Decode
// belongs to the filter (or, for the pass-through filter, is the caller's
// input) and stays valid until the next call of the same operation.
class CStreamFilter {
public:
    CStreamFilter() = default;
    CStreamFilter(const CStreamFilter&) = delete;
    CStreamFilter& operator=(const CStreamFilter&) = delete;
    virtual ~CStreamFilter();

    // Takes outgoing plain bytes; may hand back bytes to send.
    virtual bool Encode(const char* pData, uint32_t nLength, bool bFlush, const char*& pPackets,
                        int32_t& nPacketsLength, CApiError& error) = 0;
    // Takes received bytes; may hand back the plain bytes they complete.
    virtual bool Decode(const char* pData, uint32_t nLength, const char*& pDecoded,
                        int32_t& nDecodedLength, CApiError& error) = 0;
    // How many more received bytes complete the next unit, to size the next read.
    virtual int32_t BytesNeeded() = 0;
    // 1 plain, 2 encrypted.
    virtual int32_t FilterKind() = 0;
};

// Pass-through filter of a plain channel: hands every input back unchanged.
class CNoFilter : public CStreamFilter {
public:
    bool Encode(const char* pData, uint32_t nLength, bool bFlush, const char*& pPackets,
                int32_t& nPacketsLength, CApiError& error) override;
    bool Decode(const char* pData, uint32_t nLength, const char*& pDecoded, int32_t& nDecodedLength,
                CApiError& error) override;
    int32_t BytesNeeded() override { return 1; }
    int32_t FilterKind() override { return 1; }
};

class CCryptoFilter : public CStreamFilter {
public:
    // Largest plain input of one Encode call (1 MiB).
    static constexpr uint32_t MAX_ENCODE_LENGTH = 1048576;
    // Largest received input of one Decode call (1 MiB + 8).
    static constexpr uint32_t MAX_DECODE_LENGTH = MAX_ENCODE_LENGTH + 8;
    // A packet is completed once the packet buffer holds more than this many
    // bytes (length field included), unless the sender flushes earlier.
    static constexpr uint32_t PACKET_THRESHOLD = 60000;
    // Largest payload the encoder can put into one packet: the most that can
    // be pending without completing a packet plus one largest Encode input.
    // A received length field above it cannot come from a sound peer.
    static constexpr uint64_t MAX_PACKET_PAYLOAD = (PACKET_THRESHOLD - 4) + uint64_t(MAX_ENCODE_LENGTH);

    // Takes ownership of both ciphers.
    CCryptoFilter(CStreamCipher* pDecodeCipher, CStreamCipher* pEncodeCipher);
    ~CCryptoFilter() override;

    bool Encode(const char* pData, uint32_t nLength, bool bFlush, const char*& pPackets,
                int32_t& nPacketsLength, CApiError& error) override;
    bool Decode(const char* pData, uint32_t nLength, const char*& pDecoded, int32_t& nDecodedLength,
                CApiError& error) override;
    int32_t BytesNeeded() override;
    int32_t FilterKind() override { return 2; }

private:
    CStreamCipher* m_pDecodeCipher;
    CStreamCipher* m_pEncodeCipher;
    CCharBuffer m_ReceiveBuffer;   // received, already deciphered bytes not yet joined
    uint32_t m_nReceiveCount = 0;
    CCharBuffer m_PacketBuffer;    // the next outgoing packet, length field first
    uint32_t m_nPacketCount = 4;   // 4 when no payload is pending
    CCharBuffer m_DecodedBuffer;   // payloads joined by one Decode call
};
