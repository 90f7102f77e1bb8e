// A raw TCP peer of a listener on the loopback network, for tests that play
// a client without a message manager: it connects (from 127.0.0.1 or another
// loopback source address), writes bytes, and collects what comes back until
// the listener ends the connection.
//
//   CRawPeer peer;
//   ASSERT_TRUE(peer.Connect(server.Port()));
//   ASSERT_TRUE(peer.Send(frame.data(), frame.size()));
//   ASSERT_TRUE(CRawPeer::ReadToEnd({&peer}, std::chrono::seconds(30)));
//   ... peer.Received(), peer.EndedAt() ...
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/loopback.h"

class CRawPeer {
public:
    using Clock = std::chrono::steady_clock;

    CRawPeer() = default;
    ~CRawPeer() { Close(); }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    // Connects a blocking socket to 127.0.0.1:nPort, from the loopback
    // source address nSource (host byte order) when it is not 0.
    bool Connect(int nPort, uint32_t nSource = 0)
    {
        Close();
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nSocket < 0)
            return false;
        if (nSource != 0) {
            sockaddr_in source = LoopbackAddress(0);
            source.sin_addr.s_addr = htonl(nSource);
            if (BindTo(m_nSocket, source) != 0)
                return false;
        }
        const sockaddr_in address = LoopbackAddress(nPort);
        return connect(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }

    // Writes all bytes (blocking).
    bool Send(const void* pData, size_t nLength)
    {
        const char* p = static_cast<const char*>(pData);
        while (nLength != 0) {
            const ssize_t n = send(m_nSocket, p, nLength, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            nLength -= static_cast<size_t>(n);
        }
        return true;
    }

    // Takes what has arrived without waiting.  False once the stream has
    // ended (Ended, EndedAt) or failed.
    bool ReadAvailable()
    {
        if (m_bEnded || m_bFailed)
            return false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(m_nSocket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                m_Received.insert(m_Received.end(), buffer, buffer + n);
                continue;
            }
            if (n == 0) {
                m_bEnded = true;
                m_tEnded = Clock::now();
                return false;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            m_bFailed = true;
            return false;
        }
    }

    // Reads every peer until its stream has ended or failed, or the timeout
    // passes; true when all have ended cleanly.
    static bool ReadToEnd(const std::vector<CRawPeer*>& peers, std::chrono::milliseconds timeout)
    {
        const Clock::time_point tEnd = Clock::now() + timeout;
        for (;;) {
            std::vector<pollfd> fds;
            for (CRawPeer* pPeer : peers)
                if (pPeer->ReadAvailable())
                    fds.push_back(pollfd{pPeer->m_nSocket, POLLIN, 0});
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now());
            if (fds.empty() || nLeft.count() <= 0)
                break;
            poll(fds.data(), fds.size(), static_cast<int>(nLeft.count()));
        }
        for (CRawPeer* pPeer : peers)
            if (!pPeer->m_bEnded)
                return false;
        return true;
    }

    void Close()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
        m_nSocket = -1;
        m_Received.clear();
        m_bEnded = false;
        m_bFailed = false;
    }

    int Socket() const { return m_nSocket; }
    const std::vector<char>& Received() const { return m_Received; }
    void ClearReceived() { m_Received.clear(); }
    bool Ended() const { return m_bEnded; }
    Clock::time_point EndedAt() const { return m_tEnded; }

private:
    int m_nSocket = -1;
    std::vector<char> m_Received;
    bool m_bEnded = false;
    bool m_bFailed = false;
    Clock::time_point m_tEnded;
};

// The frames in the bytes: the length of each whole frame (prefix and the
// length its prefix gives), in order; a cut frame at the end is not counted.
inline std::vector<size_t> WholeFrameLengths(const std::vector<char>& bytes)
{
    std::vector<size_t> lengths;
    size_t nOffset = 0;
    constexpr size_t kPrefix = 16;
    while (bytes.size() - nOffset >= kPrefix) {
        uint32_t nLength = 0;
        memcpy(&nLength, bytes.data() + nOffset + 12, sizeof(nLength));
        const size_t nFrame = kPrefix + ntohl(nLength);
        if (bytes.size() - nOffset < nFrame)
            break;
        lengths.push_back(nFrame);
        nOffset += nFrame;
    }
    return lengths;
}

// Waits until the peer has received nFrames whole frames, or its stream has
// ended, or the timeout has passed; true when the frames are there.
inline bool WaitWholeFrames(CRawPeer& peer, size_t nFrames, std::chrono::milliseconds timeout)
{
    const CRawPeer::Clock::time_point tEnd = CRawPeer::Clock::now() + timeout;
    while (peer.ReadAvailable() && WholeFrameLengths(peer.Received()).size() < nFrames) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - CRawPeer::Clock::now());
        if (nLeft.count() <= 0)
            break;
        pollfd fd{peer.Socket(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(nLeft.count()));
    }
    return WholeFrameLengths(peer.Received()).size() >= nFrames;
}
