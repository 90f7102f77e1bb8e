// The channel of every TCP connection of the message protocols.  Over a
// plain CSendReceiveBuffer it adds the first byte (0xAA encrypted, 0xFF a
// plain connection whose first frame begins with that byte), the key exchange
// (driven through a CGenericHandshake until it yields a stream filter) and the
// stream filter itself, through which every later byte passes.
//
// Accepting side: waits for the first byte; 0xAA starts the key exchange,
// 0xFF a plain connection (when allowed; otherwise the peer gets one error
// response frame and the channel closes), any other byte closes the channel
// at once.  Connecting side: its first Send queues 0xAA and starts the key
// exchange.  While the key exchange runs, Send never takes the caller's bytes
// and Receive answers false.
//
// Nothing here blocks or sleeps: a channel that has to close after handing
// the peer a reply (a refused plain connection, a failed key exchange) stays
// open until the reply has left and the peer has closed or a short grace has
// passed, and closes itself on the next call of the manager thread; the
// selector of that thread waits in poll until then (ClosingDueInMs).  The
// handshake deadline (api/channelstart.h) is kept by the selector too
// (IsStarting, GetCreatedAt).  All times are read from the channel clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/sendreceivebuffer.h"
#include "ombrixapi/apierror.h"
#include "platform/waitsetting.h"

class CGenericHandshake;
class CStreamFilter;
class CApiError;
class CEncryptionAlgorithm;

// Cipher flags of the channel factories: which channel ciphers may be used.
enum : unsigned {
    CHANNEL_ALLOW_NONE = 0x1,     // a plain connection / the NONE cipher
    CHANNEL_ALLOW_MARC4 = 0x2,
    CHANNEL_ALLOW_SALSA20 = 0x4,
};

// The ciphers the flags allow, in the order NONE, MARC4, Salsa20.
std::vector<const CEncryptionAlgorithm*> ChannelAlgorithmsFromFlags(unsigned nFlags);

// The accepting side's channel over an accepted socket's sender (which it
// owns).  pKey: the listener's DER-encoded PKCS #8 RSA private key, kept
// alive by the caller for the life of the channel.  Plain connections are
// allowed exactly when CHANNEL_ALLOW_NONE is set.
// What became of a channel's start (first byte and key exchange), for a
// connecting side that waits for it on another thread than the one that
// drives the channel.  Shared, so it outlives the channel.
class CChannelStartOutcome {
public:
    enum State : int { kStarting = 0, kStarted = 1, kFailed = 2 };
    // Waits at most the time for the start to end; the state then, with
    // the failure's error (number 0 when the channel closed without one).
    State WaitFor(std::chrono::milliseconds wait, CApiError& error) const;
    // The first end recorded stays.
    void Set(State state, const CApiError& error);

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Ended;
    State m_State = kStarting;
    CApiError m_Error;
};

CGenericSendReceiveBuffer* NewServerEncryptionBuffer(VirtualSender* pSender, const unsigned char* pKey,
                                                     unsigned nKeyLength, unsigned nFlags);

// The connecting side's channel over a connected sender (which it owns), with
// the RSA public key of the service (big-endian modulus and exponent).
CGenericSendReceiveBuffer* NewClientEncryptionBuffer(VirtualSender* pSender, const unsigned char* pModulus,
                                                     unsigned nModulusLength, const unsigned char* pExponent,
                                                     unsigned nExponentLength, unsigned nFlags);

class CEncryptionSendReceiveBuffer : public CGenericSendReceiveBuffer {
public:
    // Start states.
    enum : int {
        START_CONNECTING = 1,  // connecting side, first byte not yet sent
        START_ACCEPTING = 2,   // accepting side, first byte not yet received
        START_DONE = 3,
    };

    // First bytes on the wire.
    static constexpr unsigned char FIRST_BYTE_ENCRYPTED = 0xAA;
    static constexpr unsigned char FIRST_BYTE_PLAIN = 0xFF;

    // After a reply that precedes a close (refusal, failed key exchange) the
    // channel stays open until the reply has left and either the peer has
    // closed or this grace has passed (a second): closing a socket with
    // unread input resets the connection and can destroy the reply before
    // the peer has read it.
    static inline CWaitSetting s_CloseGrace{std::chrono::seconds(1)};
    // The channel closes after this long in any case, even when a peer that
    // does not read keeps the reply from leaving.
    static constexpr uint64_t CLOSE_LIMIT_MS = 10000;

    // Takes ownership of the sender (through the inner plain channel) and of
    // the handshake (may be null: the channel then never gets a filter unless
    // a plain connection is accepted).  bAccepting: the accepting side, which
    // waits for the peer's first byte; otherwise the connecting side, which
    // sends 0xAA first.  bPlainAllowed only matters on the accepting side.
    CEncryptionSendReceiveBuffer(bool bAccepting, bool bPlainAllowed, VirtualSender* pSender,
                                 CGenericHandshake* pHandshake);
    CEncryptionSendReceiveBuffer(const CEncryptionSendReceiveBuffer&) = delete;
    CEncryptionSendReceiveBuffer& operator=(const CEncryptionSendReceiveBuffer&) = delete;
    ~CEncryptionSendReceiveBuffer() override;

    bool Receive(void* pDst, unsigned nLen) override;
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
    // Started (first byte, key exchange done, a filter in place) and not
    // closing after a reply.
    bool IsDataPhase() override;

    // True while the channel waits to close after a reply (see CLOSE_GRACE_MS).
    bool IsClosingAfterReply() const { return m_bClosingAfterReply; }
    // For the manager thread's selector, which must look at a closing channel
    // again when its time limit comes even if the socket stays quiet: the
    // milliseconds (channel clock, tNow from ChannelClockMs) until the grace
    // ends, after it until the limit, 0 once that has passed; UINT64_MAX
    // while the channel is not closing after a reply.
    uint64_t ClosingDueInMs(uint64_t tNow) const;

    // True until the channel start has completed: the peer's first byte (or
    // the sending of ours) and, on an encrypted channel, the key exchange.  A
    // refused or failed start is no longer starting: it is closing.
    bool IsStarting() const;
    // The channel clock (ChannelClockMs, api/channelstart.h) when the channel
    // was made: the start of the handshake deadline.
    uint64_t GetCreatedAt() const { return m_tCreated; }
    // Where the start's end is recorded: started once the key exchange gave
    // a filter, failed with the error that ended it (a refusal of the peer
    // carries its text), or failed without one when the channel closed or
    // went before.
    std::shared_ptr<const CChannelStartOutcome> GetStartOutcome() const { return m_pStartOutcome; }

private:
    // The plain channel underneath, with the byte counts this channel needs
    // to look at.
    class CInnerChannel : public CSendReceiveBuffer {
    public:
        using CSendReceiveBuffer::CSendReceiveBuffer;
        // Received bytes held in the receive block.
        unsigned Waiting() const { return m_nReceiveWaiting; }
        // Bytes the sender has not taken yet.
        unsigned PendingSend() const { return m_nSendPending; }
        // Drops the received bytes held in the receive block.
        void DropReceived()
        {
            m_nReceiveWaiting = 0;
            m_nReceiveOffset = 0;
        }
        // Up to nMax bytes into pDst: the bytes the receive block holds
        // (left there by the key exchange), else what one read of the sender
        // gives, straight into pDst; answers the bytes delivered.
        unsigned ReceiveInto(void* pDst, unsigned nMax);
    };

    // Key exchange steps on the receive and on the send side.
    void ReceiveHandshake();
    void SendHandshake();
    // Asks the handshake for its next step and remembers the direction.
    void NextStep(int& nDirection, unsigned& nLength);
    // Takes the handshake's result: the filter, or its error (then the
    // channel closes as described at the call).
    bool TakeHandshakeResult(CApiError& error);
    void DeleteHandshake();

    // Offers the outgoing block to the inner channel; true when it is empty
    // afterwards.
    bool OfferOutgoing();
    // Hands filter or handshake output to the inner channel, keeping what it
    // does not take in the outgoing block.
    bool QueueOutgoing(const char* pData, unsigned nLength, CApiError& error);
    // Puts plain bytes behind the filter's ready ones (the first byte of a
    // plain connection).
    bool AppendDecoded(const char* pData, unsigned nLength, CApiError& error);
    // Reads received bytes straight into the filter's memory, which
    // deciphers and checks them there, until nLen plain bytes are ready or
    // nothing more has arrived; false when the channel has failed.
    bool ReceiveIntoFilter(unsigned nLen);
    // Plain bytes ready in the filter (the reader takes them from there).
    uint64_t DecodedAvailable() const;

    // The accepting side's answer to a plain connection it does not allow.
    void RefusePlainConnection();
    // Builds the error response to the first frame, which lies in the
    // zero-filled block as far as it has arrived, in the same block; answers
    // the reply's length, 0 when no reply can be built.
    unsigned BuildRefusalReply(unsigned char* pBlock);

    // Logs the error and closes the channel.
    void Fail(const CApiError& error, bool bHard);
    // Records an event of the channel.  The events of an accepting channel's
    // start (bStarting), which its peer can cause at will, go through the
    // source reports (api/sourcereports.h): at most one row per peer
    // address, kind and minute.
    void LogChannelEvent(const CApiError& error, bool bStarting);
    // Starts waiting for the reply to leave before closing hard.
    void CloseAfterReply();
    // Pushes the reply, discards input and closes once the reply has left and
    // the peer has closed or the grace has passed.  Called from every entry
    // point of the manager thread while waiting.
    void ServiceClosing();
    // Discards received input; true when the peer has closed its side (or
    // the connection has failed).
    bool DiscardInput();
    // Milliseconds since CloseAfterReply at tNow.
    uint64_t ClosingElapsedMs(uint64_t tNow) const;
    // The peer's address for event texts.
    const char* PeerText();

    CInnerChannel m_Inner;
    CGenericHandshake* m_pHandshake = nullptr;  // owned; null once ended or when plain
    std::shared_ptr<CChannelStartOutcome> m_pStartOutcome = std::make_shared<CChannelStartOutcome>();
    int m_nStartState;
    int m_nStepDirection = 0;                   // last reported by the handshake
    unsigned m_nStepLength = 0;                 // the length of that step
    CStreamFilter* m_pFilter = nullptr;         // owned
    // Bytes of the filter or the handshake that the inner channel has not
    // taken yet (it takes a block whole or not at all).
    CCharBuffer m_Outgoing;
    uint64_t m_nHandshakeSteps = 0;
    bool m_bAccepting;
    bool m_bPlainAllowed;
    unsigned m_nLastReceiveLength = 1;
    // Cleared by Close, which other threads may call.
    std::atomic<bool> m_bClosingAfterReply{false};
    uint64_t m_tClosingSince = 0;               // channel clock
    uint64_t m_tCreated;                        // channel clock
    char m_szPeer[32] = {0};
};
