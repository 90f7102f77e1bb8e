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
    // The errno saved by the last failing call.
    virtual int GetLastErrno() = 0;
    // True for a socket handed over by a listener.
    virtual bool IsAccepted() = 0;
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

protected:
    // Pushes the pending send bytes once (through the bandwidth control when
    // one is set).
    void PushPending();

    CCharBuffer m_SendBlock;      // m_nUsedLength = logical size of the block
    CCharBuffer m_ReceiveBlock;   // m_nUsedLength = logical size of the block
    unsigned m_nSendPending = 0;
    unsigned m_nSendOffset = 0;
    unsigned m_nReceiveWaiting = 0;
    unsigned m_nReceiveOffset = 0;
    uint64_t m_nReceiveProgress = 0;
    uint64_t m_nReceiveCalls = 0;
    VirtualSender* m_pSender = nullptr;            // owned
    CBandwidthControl* m_pBandwidthControl = nullptr;  // not owned
};
