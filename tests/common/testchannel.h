// In-memory byte channels for tests of everything that writes or reads
// through a CGenericSendReceiveBuffer.
//
// A CTestChannel sends into an outgoing pipe and receives from an incoming
// pipe, with the all-or-nothing rule of real channels: Receive delivers all
// the bytes asked for or nothing, Send takes the whole block or nothing.
//
// - A single channel (CTestChannel()) has pipes of its own: the test feeds
//   the incoming bytes with Feed and looks at what was sent with Sent/TakeSent.
// - A connected pair (MakeTestChannelPair) crosses two channels' pipes: what
//   one sends, the other receives.  Pipes are thread-safe, so the two ends
//   can be used from different threads, and they outlive either channel (an
//   archive deletes its channel).
//
// Modes (per channel):
// - Normal: everything that is there moves at once.
// - OneByte: every Receive call lets one more incoming byte "arrive", every
//   Send call makes room for one more outgoing byte; a call succeeds once
//   enough bytes have arrived or enough room has been made.
// - RefuseEveryOther: every second call of each direction (the first, third,
//   ...) answers false without moving anything.
//
// testchannel.cpp uses nothing else of the test support: the receive fuzz
// target (tests/fuzz) compiles it into itself without linking qvtestcommon.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/sendreceivebuffer.h"

enum class TestChannelMode { Normal, OneByte, RefuseEveryOther };

// One direction of bytes, shared by its writer and its reader.
class CTestPipe {
public:
    void Push(const void* pData, size_t nLen);
    // All n bytes or nothing.
    bool Pop(void* pDst, size_t nLen);
    size_t Size();
    std::vector<unsigned char> TakeAll();
    std::vector<unsigned char> Peek();
    // Waits until at least nBytes are held or the pipe is closed.
    bool WaitFor(size_t nBytes, std::chrono::milliseconds timeout);
    void Close();
    bool IsClosed();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    // The bytes not yet read: m_Bytes from m_nHead on (a vector and an
    // offset, which a byte-wise test pushes and pops much faster than a
    // deque).
    size_t HeldLocked() const { return m_Bytes.size() - m_nHead; }
    static constexpr size_t kCompactBytes = 64 * 1024;
    std::vector<unsigned char> m_Bytes;
    size_t m_nHead = 0;
    bool m_bClosed = false;
};

class CTestChannel : public CGenericSendReceiveBuffer {
public:
    // A single channel with pipes of its own.
    explicit CTestChannel(TestChannelMode eMode = TestChannelMode::Normal);
    // A channel over given pipes (used for connected pairs).
    CTestChannel(std::shared_ptr<CTestPipe> pIncoming, std::shared_ptr<CTestPipe> pOutgoing,
                 TestChannelMode eMode = TestChannelMode::Normal);

    // ---- CGenericSendReceiveBuffer ----
    bool Receive(void* pDst, unsigned nLen) override;
    bool Send(const void* pSrc, unsigned nLen, bool bFlag) override;
    bool HasPendingSend() override { return false; }
    // Closes both pipes: the peer of a pair sees the channel down too.
    void Close(bool bHard) override;
    VirtualSender* GetSender() override { return nullptr; }
    bool IsConnected() override;
    bool HasPendingReceive() override;
    uint64_t GetReceiveProgressCount() override;
    uint64_t GetReceiveCallCount() override;
    void SetBandwidthControl(CBandwidthControl*) override {}
    bool IsEncrypted() override { return false; }
    bool GetHandshakeState() override { return false; }
    bool IsThrottled() override { return false; }

    // ---- test controls ----
    void SetMode(TestChannelMode eMode);
    // Bytes for this channel to receive.
    void Feed(const void* pData, size_t nLen);
    void Feed(const std::vector<unsigned char>& bytes) { Feed(bytes.data(), bytes.size()); }
    // Bytes this channel has sent (not removed / removed).
    std::vector<unsigned char> Sent();
    std::vector<unsigned char> TakeSent();
    // Incoming bytes not yet received.
    size_t Pending();
    // Largest number of bytes allowed to wait in the outgoing pipe; a Send
    // that would exceed it answers false.  0 = no limit.
    void SetSendCapacity(size_t nBytes);
    // Blocks until nBytes can be received (or the channel closes / times out).
    bool WaitReadable(size_t nBytes, std::chrono::milliseconds timeout);
    // Marks the channel disconnected without closing the pipes.
    void SetConnected(bool bConnected);
    // Calls of Send and Receive so far.
    uint64_t SendCalls();

    std::shared_ptr<CTestPipe> GetIncoming() const { return m_pIncoming; }
    std::shared_ptr<CTestPipe> GetOutgoing() const { return m_pOutgoing; }

private:
    std::mutex m_Mutex;
    std::shared_ptr<CTestPipe> m_pIncoming;
    std::shared_ptr<CTestPipe> m_pOutgoing;
    TestChannelMode m_eMode;
    bool m_bConnected = true;
    size_t m_nArrived = 0;      // OneByte: incoming bytes let through so far
    size_t m_nRoom = 0;         // OneByte: outgoing room made so far
    uint64_t m_nReceiveCalls = 0;
    uint64_t m_nReceiveProgress = 0;
    uint64_t m_nSendCalls = 0;
    size_t m_nSendCapacity = 0;
};

// Two connected channels: first's sends arrive at second's receives and the
// other way round.  The caller owns both (usually by handing each to an
// XDRArchive).
std::pair<CTestChannel*, CTestChannel*> MakeTestChannelPair(
    TestChannelMode eFirstMode = TestChannelMode::Normal,
    TestChannelMode eSecondMode = TestChannelMode::Normal);
