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
    // The same from pIn into pOut (the same memory, or not overlapping at
    // all): the keystream runs on exactly as with ProcessData.  This default
    // copies and then works in place.
    virtual void ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength);
};

// The per-channel data filter.  The memory handed back by Encode and Decode
// belongs to the filter (or, for the pass-through filter, is the caller's
// input) and stays valid until the next call of the same operation.
//
// Received bytes reach a filter in one of two ways.  Decode takes them from
// the caller's memory and hands back a joined copy of the plain bytes they
// complete.  A channel reads them instead straight into the filter's memory
// (ReceiveSpace, then CommitReceived with the count written there), where
// they are deciphered and checked in place, and copies plain bytes from there
// into its reader's memory with TakeDecoded: one copy after the socket's.
// Plain bytes that are ready wait in the filter until taken; Decode hands
// back all that are ready, the new ones and any left by TakeDecoded.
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

    // Memory for received bytes: at least nWant (1 to MAX_RECEIVE_SPACE)
    // bytes, nRoom set to all that may be written there.  Valid until the
    // next call of ReceiveSpace, CommitReceived, TakeDecoded or Decode.  Null
    // (error set, nothing changed) when the memory cannot be had.
    virtual char* ReceiveSpace(uint32_t nWant, uint32_t& nRoom, CApiError& error) = 0;
    // The first nLength bytes (at most the room) of the space now hold
    // received bytes: they are taken as Decode takes its input.  False, with
    // the error set, for input Decode would refuse; the filter is then of no
    // further use.
    virtual bool CommitReceived(uint32_t nLength, CApiError& error) = 0;
    // Plain bytes ready to be taken.
    virtual uint64_t DecodedReady() const = 0;
    // Copies the next nLength (at most DecodedReady()) plain bytes to pDst
    // and drops them from the filter.
    virtual void TakeDecoded(void* pDst, uint32_t nLength) = 0;

    // Largest space one ReceiveSpace call gives (1 MiB + 8, the largest
    // input of one Decode call of the crypto filter).
    static constexpr uint32_t MAX_RECEIVE_SPACE = 1048584;
};

// Received bytes held in one block, front to back: [m_nStart, m_nEnd).
// Room behind them is made by moving them to the front when they are few (a
// page at most) or when the room behind them is short of what is wanted;
// a growing block gets spare room for a few wants, so the held rest of a
// unit moves once per few units read.
struct CReceiveBlock {
    CCharBuffer m_Block;
    uint32_t m_nStart = 0;
    uint32_t m_nEnd = 0;

    // Room for nWant more bytes behind m_nEnd, nRoom set to all there is.
    // The held bytes may move down: nShift tells by how much (0 when they
    // stay), also when the result is null because the block could not grow.
    char* MakeRoom(uint32_t nWant, uint32_t& nRoom, uint32_t& nShift);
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
    char* ReceiveSpace(uint32_t nWant, uint32_t& nRoom, CApiError& error) override;
    bool CommitReceived(uint32_t nLength, CApiError& error) override;
    uint64_t DecodedReady() const override { return m_Received.m_nEnd - m_Received.m_nStart; }
    void TakeDecoded(void* pDst, uint32_t nLength) override;

private:
    // Received bytes not taken yet (Decode does not use it).
    CReceiveBlock m_Received;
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
    char* ReceiveSpace(uint32_t nWant, uint32_t& nRoom, CApiError& error) override;
    bool CommitReceived(uint32_t nLength, CApiError& error) override;
    uint64_t DecodedReady() const override { return m_nReady; }
    void TakeDecoded(void* pDst, uint32_t nLength) override;

    // Bytes enciphered, deciphered and checksummed per step: the checksum
    // reads what the cipher has just written (or is about to read) while it
    // is still in the first-level cache.
    static constexpr uint32_t CACHE_STEP = 16384;

private:
    // Completes the pending packet (length field, checksum) and enciphers it.
    void SealPacket(uint32_t nPayload);
    // Checks the packets that the deciphered bytes up to nEnd complete (the
    // checksum of the packet in progress runs on as its bytes arrive) and
    // makes their payloads ready.
    bool CheckPackets(uint32_t nEnd, CApiError& error);

    CStreamCipher* m_pDecodeCipher;
    CStreamCipher* m_pEncodeCipher;
    // Received bytes, deciphered on arrival: from m_Received.m_nStart the
    // unread rest of ready payloads, then checked packets, then the packet in
    // progress from m_nCheckedEnd.  Packets keep their length field and
    // checksum; the reader skips them.
    CReceiveBlock m_Received;
    uint32_t m_nCheckedEnd = 0;
    // Ready bytes left in the payload at m_Received.m_nStart (0: no ready
    // bytes, m_nStart is m_nCheckedEnd).
    uint32_t m_nTakeLeft = 0;
    uint64_t m_nReady = 0;
    // Payload bytes of the packet in progress already summed, and their sum.
    uint32_t m_nSummed = 0;
    uint32_t m_nRunningSum = 1;
    CCharBuffer m_PacketBuffer;    // the next outgoing packet, length field first
    uint32_t m_nPacketCount = 4;   // 4 when no payload is pending
    CCharBuffer m_DecodedBuffer;   // payloads joined by one Decode call
};
