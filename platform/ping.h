// ICMP echo: CPing asks whether a host answers echo requests, trying a few
// times; CICMP does one echo exchange.  The database manager uses it to tell
// an unreachable database host from a refused service.
//
// The socket is the unprivileged ICMP datagram socket where the system
// allows it (net.ipv4.ping_group_range), else a raw ICMP socket, which needs
// the privilege to open raw sockets.  On the datagram socket the kernel
// chooses the identifier and hands over replies without their IPv4 header;
// CICMP hides that difference.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/waitsetting.h"

class CICMP {
public:
    // Size of the echo request as sent.
    static constexpr int kRequestSize = 12;

    // The receive time-out of the sockets opened from then on: 1 second; a
    // test shortens it (tests/common/shortwaits.h).
    static inline CWaitSetting s_ReceiveWait{std::chrono::seconds(1)};

    CICMP() = default;
    ~CICMP();
    CICMP(const CICMP&) = delete;
    CICMP& operator=(const CICMP&) = delete;

    // Opens the ICMP socket with a receive time-out of s_ReceiveWait and returns
    // its descriptor; on failure writes "socket" through perror and returns -1.
    int CreateRawSocket();
    // Takes over an open descriptor (closed by this object); bWithIpHeader
    // tells whether its datagrams begin with the IPv4 header (raw socket).
    void Attach(int fd, bool bWithIpHeader);
    void CloseSocket();
    int Socket() const { return m_fd; }

    // Resolves the host (dotted address first, else the first IPv4 address of
    // the name) as the target; false when it does not resolve.
    bool Resolve(const char* pszHost);

    // Resolves the host, connects the socket to it and sends one echo
    // request.  0 on success; -1 when the host does not resolve, connect fails
    // or the send fails (the last also writes "send failed" through perror).
    // The int argument is not used.
    int Ping(const char* pszHost, int);

    // Reads one datagram.  0 when it is the echo reply awaited from the
    // target, -1 otherwise (including the receive time-out).
    int Receive();

    // RFC 1071 checksum of the bytes (an odd last byte counts as a low byte);
    // 0 bytes give 0xFFFF.
    static uint16_t ChkSum(const unsigned short* pData, int nBytes);
    // True when the folded one's-complement sum of the bytes is 0xFFFF.
    static bool validChkSum(const unsigned short* pData, int nBytes);

    // Times in microseconds since the epoch (gettimeofday).
    int64_t SendTime() const { return m_nSendTime; }
    int64_t ReceiveTime() const { return m_nReceiveTime; }
    // Time-to-live and source address (network order) of the last reply.
    int ReplyTtl() const { return m_IpHeader[8]; }
    in_addr ReplySource() const;
    in_addr ReplyDestination() const { return m_ReplyDestination; }
    const unsigned char* ReplyIcmpHeader() const { return m_IcmpHeader; }
    unsigned char ReplyFirstDataByte() const { return m_nFirstDataByte; }

private:
    // Checks one received datagram from the sender and records it.
    int CheckDatagram(const unsigned char* pData, int nLength, const sockaddr_in& from, int nTtl);

    int m_fd = -1;
    bool m_bWithIpHeader = true;
    // The identifier the replies must carry, as the two bytes on the wire.
    uint16_t m_nIdent = 1;
    int64_t m_nSendTime = 0;
    int64_t m_nReceiveTime = 0;
    unsigned char m_IpHeader[16] = {};
    in_addr m_ReplyDestination = {};
    unsigned char m_IcmpHeader[8] = {};
    unsigned char m_nFirstDataByte = 0;
    sockaddr_in m_Target = {};
};

class CPing {
public:
    CPing(const char* pszHost, long nTries);
    ~CPing();

    // True when the host answered one of up to nTries echo requests; each
    // attempt waits at most CICMP::s_ReceiveWait (1 second) for the reply.
    bool StartPing();

private:
    std::string m_sHost;
    long m_nTries;
};
