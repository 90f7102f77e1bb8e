// A loopback TCP forwarder that a test can cut and restore, to play a server
// that becomes unreachable and comes back (the database's, for instance):
//
//   CTcpForwarder forwarder("127.0.0.1", nServerPort);
//   ASSERT_TRUE(forwarder.Start());
//   ... connect to 127.0.0.1:forwarder.Port() ...
//   forwarder.Cut();      // every forwarded connection is closed; new ones are refused
//   forwarder.Restore();  // new connections are forwarded again
//
// One thread copies the bytes both ways.  A refused connection is accepted
// and reset at once, so a client fails fast instead of waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CTcpForwarder {
public:
    // Forwards to the target (an IPv4 address or a name, and a port).
    CTcpForwarder(const std::string& sTargetHost, int nTargetPort);
    // Stops the thread and closes every socket.
    ~CTcpForwarder();
    CTcpForwarder(const CTcpForwarder&) = delete;
    CTcpForwarder& operator=(const CTcpForwarder&) = delete;

    // Listens on 127.0.0.1 at a port the system picks and starts the thread;
    // false when the socket cannot be set up.
    bool Start();
    // The listening port (after Start).
    int Port() const { return m_nPort; }

    // Returns once every forwarded connection is closed (both of its sides)
    // and new connections are being refused.
    void Cut();
    // Returns once new connections are forwarded again.
    void Restore();
    // Cuts by itself (as Cut) once nBytes more have been forwarded from
    // clients to the target, so that a test cuts a transfer at a point it
    // chose however fast or slow the machine is; WaitForCut returns true
    // once that cut was made, false after the time-out.  A Cut before the
    // count is reached ends the counting.
    void CutAfterClientBytes(uint64_t nBytes);
    bool WaitForCut(std::chrono::milliseconds timeout);

    // Connections forwarded now; connections accepted and forwarded since
    // Start; connections refused while cut.
    // With capturing on, every byte forwarded from clients is kept (all
    // connections, in order); CapturedFromClients answers a copy.
    void CaptureClientBytes(bool bOn);
    std::string CapturedFromClients();

    int OpenConnections();
    int ForwardedCount();
    int RefusedCount();

private:
    struct Pair {
        int nClient;
        int nServer;
    };

    void Run();
    // Applies a Cut or Restore the test asked for (under m_Mutex).
    void ApplyRequest();
    void AcceptOne();
    // Copies what is readable from one side to the other, adding the bytes
    // copied to nCopied; false when the pair is to be closed.
    static bool Copy(int nFrom, int nTo, uint64_t& nCopied, std::string* pCapture = nullptr);
    static void ClosePair(const Pair& pair);

    std::string m_sTargetHost;
    int m_nTargetPort;
    int m_nListen = -1;
    int m_nPort = 0;
    int m_WakePipe[2] = {-1, -1};
    std::thread m_Thread;

    std::mutex m_Mutex;
    std::condition_variable m_Applied;
    bool m_bStop = false;
    bool m_bWantCut = false;       // what the test asked for
    uint64_t m_nRequests = 0;      // requests made by the test
    uint64_t m_nRequestsDone = 0;  // requests the thread has applied
    bool m_bCut = false;           // the thread's state
    std::vector<Pair> m_Pairs;     // the thread's; the size is read under m_Mutex
    int m_nForwarded = 0;
    int m_nRefused = 0;
    uint64_t m_nClientBytes = 0;    // forwarded from clients (under m_Mutex)
    uint64_t m_nCutAtBytes = 0;     // 0: no cut by count (under m_Mutex)
    bool m_bCutByCount = false;     // the counted cut was made (under m_Mutex)
    bool m_bCapture = false;        // under m_Mutex
    std::string m_sCaptured;        // under m_Mutex
};
