// The XDR coder of every message, header and record: big-endian values, each
// padded with zero bytes to a multiple of 4, written to and read from a
// non-blocking byte channel.
//
// Every primitive is all-or-nothing and resumable: true means done, false
// means nothing was produced or consumed (or a multi-step read stopped at a
// safe point) and the same call is to be repeated later with the same
// arguments.  Writers call Put primitives field by field and then Flush;
// readers call Get primitives field by field.
//
// Reads are bounded by the message body being read: m_nMessageRemaining (set
// by the message pump, -1 = no limit) is never overrun; a value that reaches
// past it reads as zeros and sets m_bReadPastEnd.  A counted value (bytes or
// text) whose count claims more bytes than the body still holds reads past
// it too: the value reads as empty, the rest of the body is skipped (in
// chunks, like an excess), and m_bReadPastEnd and m_bCountPastEnd are set,
// so the pump answers the message's overrun and the next frame is read in
// step.  Without a body limit a negative count is a protocol error:
// m_bProtocolError is set (and stays set), the value reads as empty, and
// every later read answers zeros without touching the channel, so the
// reader completes and the pump closes the connection.
//
// The bytes of a byte block or a text (key blocks, login blocks, passwords)
// are wiped from the archive's decode block and scratch once they have been
// copied out or skipped; only the 4- and 8-byte numbers stay until the next
// read overwrites them.
#pragma once

#include <cstdint>
#include <string>

#include "api/sendreceivebuffer.h"
#include "util/charbuffer.h"

class XDRArchive {
public:
    // The archive owns the channel (may be null for size calculations).
    // Sizes below 64 are raised to 64.
    XDRArchive(CGenericSendReceiveBuffer* pChannel, int nReadSize, int nWriteSize);
    XDRArchive(const XDRArchive&) = delete;
    XDRArchive& operator=(const XDRArchive&) = delete;

    // The channel's state; false without a channel.
    virtual bool IsConnected();
    // Forwards to the channel.
    virtual void Close(bool bHard);
    // Frees the blocks and deletes the channel.
    virtual ~XDRArchive();

    // ---- write primitives (false: call again with the same arguments) ----
    // Byte blocks of at least DIRECT_WRITE_MIN bytes are handed to the
    // channel from the caller's memory (SendDirect), not copied into the
    // write block; such a write may answer false after part of the block
    // went out, and the repeated call goes on from there.
    bool PutInt32(int nValue);
    // The low 32 bits as an XDR int.
    bool PutLong(long nValue);
    bool PutFloat(float fValue);
    bool PutDouble(double dValue);
    // int32 length, the bytes, zero fill.
    bool PutBytes(const void* pData, unsigned nLen);
    // The bytes and zero fill, no length.
    bool PutFixedBytes(const void* pData, unsigned nLen);
    // The 2n bytes of n 16-bit units as they lie in memory, zero fill.
    bool PutWideChars(const void* pUnits, int nUnits);
    // UTF-8 text of a character-buffer field of nBufferSize bytes: int32 unit
    // count (at most nBufferSize/3 - 1 units), the units big-endian, fill.
    bool PutString(const char* pszText, int nBufferSize);
    // int32 byte count (twice the units, at most 7575 units), the units
    // big-endian, fill.  In both, a character outside the Basic Multilingual
    // Plane is a surrogate pair, left out whole (with what follows) when
    // only one unit of the limit is left.
    bool PutStdString(const std::string& sText);

    // ---- read primitives (false: nothing usable yet, call again) ----
    // The kept bytes of a byte block of at least DIRECT_READ_MIN bytes are
    // read from the channel straight into the destination (ReceiveSome), in
    // as many calls as the bytes take to arrive.
    bool GetInt32(int* pValue);
    // Sign-extended.
    bool GetLong(long* pValue);
    bool GetFloat(float* pValue);
    bool GetDouble(double* pValue);
    // int32 length; at most nMax bytes are stored, the rest is skipped (in
    // chunks of 1024 bytes, one false answer per chunk).  *pLength = kept
    // bytes (set again by the call that finishes, for every counted read).
    bool GetBytes(void* pData, int* pLength, unsigned nMax);
    // The count the peer announced for the last counted value read (bytes or
    // units, before any cut); 0 after a count that was a protocol error or
    // claimed more than the body held.
    // Valid once the read of that value has answered true.
    int LastAnnouncedCount() const { return m_nAnnouncedCount; }
    bool GetFixedBytes(void* pData, int nLen);
    bool GetWideChars(void* pUnits, int nUnits);
    // int32 unit count; at most nMaxUnits units are kept and converted to
    // NUL-terminated UTF-8 in place: the destination must hold 3 x nMaxUnits
    // + 1 bytes (and at least 2 x nMaxUnits + 2).  *pLength = UTF-8 bytes.
    // A text cut by the limit keeps no high surrogate without its partner.
    bool GetString(char* pDestination, int* pLength, int nMaxUnits);
    // int32 byte count; at most 15150 bytes are kept (a cut as above).
    // *pLength = UTF-8 bytes.
    bool GetStdString(std::string* pText, int* pLength);

    // ---- wire sizes ----
    // 4 + 2 x min(characters, nBufferSize/3 - 1), raised to a multiple of 4.
    static int64_t StringSize(const char* pszText, int nBufferSize);
    // 4 + 2 x min(characters, 7575), raised to a multiple of 4.
    static int64_t StdStringSize(const std::string& sText);
    int GetFloatSize() const { return m_nFloatSize; }
    int GetDoubleSize() const { return m_nDoubleSize; }

    // Hands the encoded bytes to the channel; true when it took them (or
    // there were none).
    bool Flush();

    // Encoded bytes not yet handed to the channel.
    unsigned GetWritePosition() const { return m_nWritePos; }
    CGenericSendReceiveBuffer* GetChannel() const { return m_pChannel; }

    // Limits of the wire forms.
    static constexpr unsigned MAX_STD_STRING_UNITS = 7575;
    static constexpr unsigned MAX_STD_STRING_BYTES = 15150;
    static constexpr unsigned SKIP_CHUNK = 1024;
    // Byte blocks moved between the channel and the caller's memory directly.
    static constexpr unsigned DIRECT_WRITE_MIN = 32 * 1024;
    static constexpr unsigned DIRECT_READ_MIN = 512;
    // A value larger than the write block grows the block to at least this
    // size, so that values of that size are batched into fewer sends.
    static constexpr unsigned WRITE_BATCH_SIZE = 64 * 1024;

    // Bytes of the current message body still allowed to be read; -1 = no
    // limit.  Set by the message pump.
    int64_t m_nMessageRemaining = -1;
    // A read asked for more than m_nMessageRemaining.
    bool m_bReadPastEnd = false;
    // A counted value announced more bytes than the body held (set with
    // m_bReadPastEnd once the rest of the body is skipped); sticky, for a
    // reader that tells it from a body that merely ended early.
    bool m_bCountPastEnd = false;
    // The body being read is an answer to a request this side sent: its
    // items are held to apimessage::AnswerItemMemoryLimit.  Set with the
    // body limit by the message pump.
    bool m_bAnswerBody = false;
    // A negative count without a body limit, or a list a message's read
    // refused; sticky until the pump clears it (it closes the connection).
    bool m_bProtocolError = false;

protected:
    // Room for n more encoded bytes; false after handing bytes to the channel
    // or growing the block (the caller comes back).
    bool ReserveWrite(uint64_t nBytes);
    // Exactly n bytes (bounded by the body) into the decode block at 0.
    bool FillRead(unsigned nBytes);
    // The decode block and its size (for a look at what a read leaves
    // behind).
    const unsigned char* ReadBlock() const { return m_pReadBlock; }
    unsigned ReadBlockSize() const { return m_nReadSize; }

private:
    // Common state machine of the counted reads.  nUnitSize 1 for bytes, 2
    // for unit-counted text.  Kept bytes land in pDestination.
    enum class CountedKind { Bytes, UnitString, ByteString };
    bool GetCounted(CountedKind eKind, void* pDestination, uint64_t nMaxKeep, int* pLength,
                    std::string* pText);
    // Writes nLen bytes (after their length when bCounted) and the fill,
    // handing the bytes to the channel directly.
    bool PutDirect(const void* pData, unsigned nLen, bool bCounted);
    void EncodeUInt32(uint32_t nValue);
    uint32_t DecodeUInt32(unsigned nPos) const;
    bool GrowScratch(CCharBuffer& buffer, uint64_t nBytes);
    // Overwrites the first n bytes of the decode block (a value's bytes,
    // copied out or skipped).
    void WipeRead(uint64_t nBytes);
    // The UTF-16 units a text converts to when at most nMaxUnits are allowed,
    // converted into m_WriteScratch (*pUnits of them); false when the scratch
    // cannot grow.  A write that found no room keeps the text (KeepUnits),
    // so the caller coming back with the same text while the channel drains
    // is not charged a conversion of the whole text at each call.
    bool WriteUnits(const char* pszText, unsigned nMaxUnits, unsigned* pUnits);
    void KeepUnits(const char* pszText, unsigned nMaxUnits, unsigned nUnits);
    // PutString and PutStdString: the count as units or as bytes.
    bool PutUnits(const char* pszText, unsigned nMaxUnits, bool bCountBytes);

    int m_nFloatSize = 4;
    int m_nDoubleSize = 8;
    CGenericSendReceiveBuffer* m_pChannel = nullptr;
    unsigned char* m_pReadBlock = nullptr;
    unsigned m_nReadPos = 0;
    unsigned char* m_pWriteBlock = nullptr;
    unsigned m_nWritePos = 0;
    unsigned m_nReadSize = 0;
    unsigned m_nWriteSize = 0;
    CCharBuffer m_ReadScratch;
    CCharBuffer m_WriteScratch;
    // Direct write: 0 idle, 1 the length is encoded (or there is none) and
    // m_nWriteDone bytes of the block have gone out.
    int m_nWritePhase = 0;
    uint64_t m_nWriteDone = 0;
    // The text kept by KeepUnits, its units still in m_WriteScratch: the
    // bytes of the text that the conversion reads, the limit and the units;
    // m_bUnitsKept false when there is none.
    std::string m_sKeptText;
    unsigned m_nKeptMaxUnits = 0;
    unsigned m_nKeptUnits = 0;
    bool m_bUnitsKept = false;
    // Multi-step read: 0 idle, 1 count read, 2 skipping the excess, 3 kept
    // bytes arriving in place (m_nReadDone of them so far).
    int m_nPhase = 0;
    uint64_t m_nReadDone = 0;
    uint64_t m_nKeepLength = 0;   // bytes to keep
    uint64_t m_nExcess = 0;       // bytes still to skip (without fill)
    uint64_t m_nTotalLength = 0;  // the announced length in bytes
    int m_nCountedLength = 0;     // *pLength of the counted read in progress
    int m_nAnnouncedCount = 0;    // the count of the counted read in progress, as sent
    bool m_bSkipToBodyEnd = false;  // phase 2 skips the rest of the body of a count past it
};
