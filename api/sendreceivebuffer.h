// The byte layer under the XDR archive: a sender moves raw bytes (a TCP
// socket, or memory blocks), a channel sits on one sender and offers
// all-or-nothing receives and buffered sends.  Nothing here ever blocks.
#pragma once

#include <cstdint>
#include <string>

#include "util/charbuffer.h"

class CBandwidthControl;

// A peer address as GetPeerAddress gives it (IPv4, host byte order) in
// dotted-decimal text.
std::string DottedAddress(uint64_t nAddress);

// Moves raw bytes; owned by the channel that wraps it.
class VirtualSender {
public:
    // Bytes moved; 0 when nothing could be moved.
    virtual long Send(const void* pData, unsigned nLen) = 0;
    virtual long Receive(void* pBuf, unsigned nSize) = 0;
    virtual void Close(bool bHard) = 0;
    virtual bool IsConnected() = 0;
    // The peer's IPv4 address in host byte order.
    virtual uint64_t GetPeerAddress() = 0;
    virtual ~VirtualSender() = default;
    virtual bool LastSendMoved() = 0;
    virtual bool LastReceiveMoved() = 0;
    // True when the last receive filled all the room it was given, so that
    // more bytes may be waiting (a shorter one found nothing more there).
    // The default: LastReceiveMoved.
    virtual bool LastReceiveFilled() { return LastReceiveMoved(); }
    // True once a receive has found the end of the peer's stream (the peer
    // has closed its side).  A receive that merely finds nothing is no such
    // sign.  The default: never.
    virtual bool PeerEnded() { return false; }
    // Moves the n1 bytes of p1 and then the n2 bytes of p2 as one stream;
    // answers the bytes moved in all (0 when nothing could be moved).  The
    // default makes one Send per block; a sender that can gather both blocks
    // in one call should override it.
    virtual long SendPair(const void* p1, unsigned n1, const void* p2, unsigned n2);
    // The errno saved by the last failing call.
    virtual int GetLastErrno() = 0;
    // True for a socket handed over by a listener.
    virtual bool IsAccepted() = 0;
    // The descriptor a thread may poll for the sender's input (a socket);
    // -1 when there is none (the default): nobody but the owning manager
    // thread then reads the channel.
    virtual int GetPollHandle() { return -1; }
};

// A byte channel: plain, or encrypted with a first byte and handshake.
class CGenericSendReceiveBuffer {
public:
    virtual ~CGenericSendReceiveBuffer() = default;
    // All nLen bytes delivered, or nothing.
    virtual bool Receive(void* pDst, unsigned nLen) = 0;
    // True when the bytes were taken (sent or queued).
    virtual bool Send(const void* pSrc, unsigned nLen, bool bFlag) = 0;
    virtual bool HasPendingSend() = 0;
    virtual void Close(bool bHard) = 0;
    virtual VirtualSender* GetSender() = 0;
    virtual bool IsConnected() = 0;
    virtual bool HasPendingReceive() = 0;
    // Receive steps that made progress, and receive attempts.
    virtual uint64_t GetReceiveProgressCount() = 0;
    virtual uint64_t GetReceiveCallCount() = 0;
    virtual void SetBandwidthControl(CBandwidthControl* pControl) = 0;
    virtual bool IsEncrypted() = 0;
    // True while the channel waits for the peer's first byte or handshake.
    virtual bool GetHandshakeState() = 0;
    virtual bool IsThrottled() = 0;
    // True while the channel only carries data: nothing of its start (first
    // byte, key exchange) or of a closing reply is left, so that a send
    // touches only the sending side's state.  Its owner may then let other
    // threads send under its lock while the manager thread looks at the
    // receiving side.  The default: always.
    virtual bool IsDataPhase() { return true; }

    // ---- direct transfers: the caller's memory, no copy through the blocks ----
    // Moves up to nLen bytes into pDst, as many as are there now; answers
    // the bytes moved (0: none yet).  The bytes are the stream's next ones,
    // exactly as Receive would deliver them.  The default delivers all nLen
    // bytes or nothing (Receive).
    virtual unsigned ReceiveSome(void* pDst, unsigned nLen);
    // Takes the nHead bytes of pHead whole (sent or queued, as Send does) and
    // then offers pData: as much of it as the peer takes now goes out, from
    // the caller's memory; *pnMoved answers how much (the caller offers the
    // rest again later, with nHead 0).  False: the head was not taken and
    // nothing happened; call again.  The default sends the head with Send
    // and then all nLen bytes of pData with Send, or none of them.
    virtual bool SendDirect(const void* pHead, unsigned nHead, const void* pData, unsigned nLen,
                            unsigned* pnMoved);
};

// The plain channel: a send block holding bytes the sender could not take
// yet, and a receive block from which all-or-nothing receives are served.
// Used by one thread at a time; it has no lock.
class CSendReceiveBuffer : public CGenericSendReceiveBuffer {
public:
    // Takes ownership of the sender.  Both block sizes are allocated in
    // multiples of 1024; a block whose allocation fails starts empty and
    // grows on first use.
    CSendReceiveBuffer(VirtualSender* pSender, unsigned nSendSize, unsigned nReceiveSize);
    CSendReceiveBuffer(const CSendReceiveBuffer&) = delete;
    CSendReceiveBuffer& operator=(const CSendReceiveBuffer&) = delete;
    ~CSendReceiveBuffer() override;

    bool Receive(void* pDst, unsigned nLen) override;
    // The flag is not used by the plain channel.
    bool Send(const void* pSrc, unsigned nLen, bool bFlag) override;
    bool HasPendingSend() override;
    void Close(bool bHard) override;
    VirtualSender* GetSender() override;
    bool IsConnected() override;
    bool HasPendingReceive() override;
    uint64_t GetReceiveProgressCount() override;
    uint64_t GetReceiveCallCount() override;
    void SetBandwidthControl(CBandwidthControl* pControl) override;
    bool IsEncrypted() override;
    bool GetHandshakeState() override;
    bool IsThrottled() override;
    // Waiting bytes first; a rest of at least kDirectReceiveMin bytes is read
    // from the sender straight into pDst, a smaller one through the block.
    unsigned ReceiveSome(void* pDst, unsigned nLen) override;
    // The head joins the waiting bytes; the sender gets them and pData in
    // one call (SendPair).  While the sender leaves part of pData with the
    // caller, HasPendingSend answers true (the caller has bytes to push).
    bool SendDirect(const void* pHead, unsigned nHead, const void* pData, unsigned nLen,
                    unsigned* pnMoved) override;

    // Receive requests of at least this many bytes (beyond the waiting ones)
    // go from the sender straight into the caller's memory.
    static constexpr unsigned kDirectReceiveMin = 64 * 1024;
    // A receive block that two refills in a row filled to the brim grows to
    // this size (a stream is arriving: fewer, larger reads; a frame with a
    // 64 KiB body then comes in one read).
    static constexpr unsigned kReadAheadSize = 128 * 1024;

protected:
    // Pushes the pending send bytes once (through the bandwidth control when
    // one is set).
    void PushPending();
    // Copies the bytes behind the pending ones (moving or growing the block);
    // false, with nothing copied, when they do not fit beside older bytes.
    bool AppendPending(const void* pSrc, unsigned nLen);
    // One read from the sender into the block behind the waiting bytes; the
    // block holds at least nWanted bytes afterwards.  False: no block.
    bool Refill(unsigned nWanted);

    CCharBuffer m_SendBlock;      // m_nUsedLength = logical size of the block
    CCharBuffer m_ReceiveBlock;   // m_nUsedLength = logical size of the block
    unsigned m_nSendPending = 0;
    unsigned m_nSendOffset = 0;
    unsigned m_nReceiveWaiting = 0;
    unsigned m_nReceiveOffset = 0;
    uint64_t m_nReceiveProgress = 0;
    uint64_t m_nReceiveCalls = 0;
    // The last SendDirect left bytes of the caller's block unsent.
    bool m_bDirectShort = false;
    // The last refill filled the receive block.
    bool m_bLastRefillFull = false;
    VirtualSender* m_pSender = nullptr;            // owned
    CBandwidthControl* m_pBandwidthControl = nullptr;  // not owned
};
