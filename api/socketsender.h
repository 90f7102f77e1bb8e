// A VirtualSender over a non-blocking TCP socket (IPv4), either handed over
// by a listener (Attach) or opened by Connect.  All senders share class-wide
// byte totals from which GetTransferRates computes the process's rates.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "api/sendreceivebuffer.h"
#include "platform/waitsetting.h"

class CApiError;

class SocketSender : public VirtualSender {
public:
    // nMaxSendPerCall: most bytes offered to one send call, 0 = no limit.
    explicit SocketSender(int nMaxSendPerCall);
    SocketSender(const SocketSender&) = delete;
    SocketSender& operator=(const SocketSender&) = delete;
    ~SocketSender() override;

    long Send(const void* pData, unsigned nLen) override;
    // Both blocks in one gathering send call (one segment on the wire when
    // they fit), within the per-call limit of the constructor.
    long SendPair(const void* p1, unsigned n1, const void* p2, unsigned n2) override;
    long Receive(void* pBuf, unsigned nSize) override;
    void Close(bool bHard) override;
    bool IsConnected() override;
    uint64_t GetPeerAddress() override;
    bool LastSendMoved() override;
    bool LastReceiveMoved() override;
    bool LastReceiveFilled() override;
    bool PeerEnded() override;
    int GetLastErrno() override;
    bool IsAccepted() override;
    // Keeps the socket's pending error, if it has one, as the last error:
    // for a connection the poll found failed (reset by the peer) and that
    // is closed without another read or write.
    void TakeSocketError();

    // Takes an accepted socket (now owned) and its peer's IPv4 address in
    // host byte order.
    void Attach(int nSocket, uint64_t nPeerAddress);
    // Opens an IPv4 connection; errors go to the record with the failing
    // call's name as extra text.
    bool Connect(const char* pszHost, int nPort, CApiError* pError);
    // How long Connect waits for an unanswered connection request before
    // it fails with ETIMEDOUT ("poll timeout"): 5 seconds.
    static inline CWaitSetting s_ConnectWait{std::chrono::seconds(5)};
    // The local IPv4 address (host byte order) that Connect binds its socket
    // to before connecting; 0 (the default) lets the system choose.
    void SetSourceAddress(uint32_t nAddress) { m_nSourceAddress = nAddress; }
    // Keep-alive, no small-segment delay (TCP_NODELAY), buffer sizes and
    // non-blocking mode of the socket: every channel socket gets them, the
    // accepted ones through Attach and the connecting side's through Connect.
    void SetSocketOptions();

    int GetSocket() const { return m_nSocket.load(); }
    int GetPollHandle() override { return m_nSocket.load(); }

    // Class-wide bytes per second sent and received.
    static void GetTransferRates(uint64_t& nSentRate, uint64_t& nRecvRate);

    // Socket buffer size, 0 = leave the system default.  Written by the
    // configuration, read when a socket is set up.
    static std::atomic<int> sm_nTCPBufSize;
    // Bytes of all senders in the current rate window.
    static std::atomic<uint64_t> sm_nDeltaSent;
    static std::atomic<uint64_t> sm_nDeltaRecv;
    // Start of the rate window, milliseconds of PlatformClockCount.
    static uint64_t sm_tDeltaTime;
    static uint64_t sm_nSentDiscard;
    static uint64_t sm_nRecvDiscard;
    static bool sm_bNeedAdjust;
    // Guards the process-wide rate counters above; a leaf.
    static std::mutex sm_muxRateGet;

    // Milliseconds of one wait for an outgoing connection; tests shorten it.
    static int sm_nConnectPollMs;

protected:
    // Records what a send call moved (the flag, the totals) and, for a
    // failure other than "try again", the errno, closing the socket.
    long AfterSend(ssize_t nSent);

    // Read by the polling thread while another thread may close the
    // connection (a hard close under the manager's channel lock).
    std::atomic<int> m_nSocket{-1};
    uint64_t m_nPeerAddress = 0;
    uint32_t m_nSourceAddress = 0;
    // Sends may come from any thread that holds the owning manager's channel
    // lock, while the polling thread reads the flags without it.
    std::atomic<int> m_nLastErrno{0};
    std::atomic<bool> m_bLastSendMoved{false};
    std::atomic<bool> m_bLastReceiveMoved{false};
    std::atomic<bool> m_bLastReceiveFilled{false};
    // A receive call answered the end of the stream.
    std::atomic<bool> m_bPeerEnded{false};
    std::atomic<bool> m_bSoftClosed{false};
    bool m_bAccepted = false;
    int m_nMaxSendPerCall = 0;
};
