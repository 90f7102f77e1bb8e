// ICMP echo request and reply.
#include "platform/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kEchoRequest = 8;
constexpr unsigned char kEchoReply = 0;
// Identifier and sequence number of every request, written in host order.
constexpr uint16_t kIdentifier = 1;
constexpr uint16_t kSequence = 1;
// recvfrom reads at most this many bytes of a reply.
constexpr int kReceiveBytes = 199;

int64_t NowMicros()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// One's-complement sum of the bytes taken as 16-bit words in memory order,
// folded to 16 bits; an odd last byte is added as a low byte.
uint32_t FoldedSum(const void* pData, int nBytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    uint64_t nSum = 0;
    int i = 0;
    for (; i + 1 < nBytes; i += 2) {
        uint16_t nWord;
        memcpy(&nWord, p + i, sizeof(nWord));
        nSum += nWord;
    }
    if (i < nBytes)
        nSum += p[i];
    while (nSum >> 16)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    return static_cast<uint32_t>(nSum);
}

uint16_t ReadWord(const unsigned char* p)
{
    uint16_t n;
    memcpy(&n, p, sizeof(n));
    return n;
}

}  // namespace

// ---- CICMP -------------------------------------------------------------------

CICMP::~CICMP()
{
    CloseSocket();
}

void CICMP::CloseSocket()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void CICMP::Attach(int fd, bool bWithIpHeader)
{
    CloseSocket();
    m_fd = fd;
    m_bWithIpHeader = bWithIpHeader;
    m_nIdent = kIdentifier;
}

int CICMP::CreateRawSocket()
{
    // The datagram socket needs no privilege; the raw socket is the fallback.
    bool bRaw = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        bRaw = true;
    }
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    const int64_t nWaitMs = s_ReceiveWait.Get().count();
    timeval tv;
    tv.tv_sec = static_cast<time_t>(nWaitMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((nWaitMs % 1000) * 1000);
    // A zero time-out would wait for good.
    if (nWaitMs == 0)
        tv.tv_usec = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (!bRaw) {
        // Without the IPv4 header the time-to-live comes as ancillary data.
        int nOn = 1;
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &nOn, sizeof(nOn));
    }
    Attach(fd, bRaw);
    return fd;
}

bool CICMP::Resolve(const char* pszHost)
{
    if (pszHost == nullptr || *pszHost == '\0')
        return false;
    sockaddr_in target;
    memset(&target, 0, sizeof(target));
    target.sin_family = AF_INET;
    if (inet_aton(pszHost, &target.sin_addr) == 0) {
        // getaddrinfo is the thread-safe form of the host look-up.
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* pList = nullptr;
        if (getaddrinfo(pszHost, nullptr, &hints, &pList) != 0 || pList == nullptr)
            return false;
        target.sin_addr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr;
        freeaddrinfo(pList);
    }
    m_Target = target;
    return true;
}

int CICMP::Ping(const char* pszHost, int)
{
    if (!Resolve(pszHost))
        return -1;
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&m_Target), sizeof(m_Target)) != 0)
        return -1;

    alignas(uint16_t) unsigned char packet[kRequestSize] = {};
    packet[0] = kEchoRequest;
    packet[1] = 0;
    memcpy(packet + 4, &kIdentifier, sizeof(kIdentifier));
    memcpy(packet + 6, &kSequence, sizeof(kSequence));
    m_nSendTime = NowMicros();
    uint32_t nLowTime = static_cast<uint32_t>(m_nSendTime);
    memcpy(packet + 8, &nLowTime, sizeof(nLowTime));
    uint16_t nSum = ChkSum(reinterpret_cast<const unsigned short*>(packet), kRequestSize);
    memcpy(packet + 2, &nSum, sizeof(nSum));

    if (send(m_fd, packet, sizeof(packet), 0) != static_cast<ssize_t>(sizeof(packet))) {
        perror("send failed");
        return -1;
    }
    if (!m_bWithIpHeader) {
        // The datagram socket replaces the identifier by its local port.
        sockaddr_in local;
        socklen_t nLength = sizeof(local);
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &nLength) == 0)
            m_nIdent = local.sin_port;
    }
    return 0;
}

int CICMP::Receive()
{
    unsigned char buffer[kReceiveBytes + 1];
    sockaddr_in from;
    memset(&from, 0, sizeof(from));
    iovec iov;
    iov.iov_base = buffer;
    iov.iov_len = kReceiveBytes;
    alignas(cmsghdr) unsigned char control[64];
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    ssize_t nRead = recvmsg(m_fd, &msg, 0);
    if (nRead < 0 || msg.msg_namelen < sizeof(from) || from.sin_family != AF_INET)
        return -1;
    int nTtl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            memcpy(&nTtl, CMSG_DATA(c), sizeof(nTtl));
    }
    return CheckDatagram(buffer, static_cast<int>(nRead), from, nTtl);
}

int CICMP::CheckDatagram(const unsigned char* pData, int nLength, const sockaddr_in& from, int nTtl)
{
    int nHeader = 0;
    if (m_bWithIpHeader) {
        if (nLength < 1)
            return -1;
        nHeader = (pData[0] & 0x0F) * 4;
        if (nHeader < 20)
            return -1;
    }
    if (nLength < nHeader + 8)
        return -1;
    const unsigned char* pIcmp = pData + nHeader;
    if (pIcmp[0] != kEchoReply || ReadWord(pIcmp + 4) != m_nIdent || ReadWord(pIcmp + 6) != kSequence)
        return -1;

    m_nReceiveTime = NowMicros();
    if (m_bWithIpHeader) {
        memcpy(m_IpHeader, pData, sizeof(m_IpHeader));
        memcpy(&m_ReplyDestination, pData + 16, sizeof(m_ReplyDestination));
    } else {
        // The header the datagram socket leaves out, as far as it is known.
        memset(m_IpHeader, 0, sizeof(m_IpHeader));
        m_IpHeader[0] = 0x45;
        m_IpHeader[8] = static_cast<unsigned char>(nTtl);
        m_IpHeader[9] = IPPROTO_ICMP;
        memcpy(m_IpHeader + 12, &from.sin_addr, sizeof(from.sin_addr));
        sockaddr_in local;
        socklen_t nLocal = sizeof(local);
        memset(&local, 0, sizeof(local));
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &nLocal);
        m_ReplyDestination = local.sin_addr;
    }
    memcpy(m_IcmpHeader, pIcmp, sizeof(m_IcmpHeader));
    m_nFirstDataByte = nLength > nHeader + 8 ? pIcmp[8] : 0;
    return from.sin_addr.s_addr == m_Target.sin_addr.s_addr ? 0 : -1;
}

in_addr CICMP::ReplySource() const
{
    in_addr addr;
    memcpy(&addr, m_IpHeader + 12, sizeof(addr));
    return addr;
}

uint16_t CICMP::ChkSum(const unsigned short* pData, int nBytes)
{
    return static_cast<uint16_t>(~FoldedSum(pData, nBytes));
}

bool CICMP::validChkSum(const unsigned short* pData, int nBytes)
{
    return FoldedSum(pData, nBytes) == 0xFFFF;
}

// ---- CPing -------------------------------------------------------------------

CPing::CPing(const char* pszHost, long nTries) : m_sHost(pszHost != nullptr ? pszHost : ""), m_nTries(nTries)
{
}

CPing::~CPing() = default;

bool CPing::StartPing()
{
    CICMP icmp;
    if (icmp.CreateRawSocket() < 0)
        return false;
    for (long i = 0; i < m_nTries; ++i) {
        if (icmp.Ping(m_sHost.c_str(), 0) == 0 && icmp.Receive() == 0)
            return true;
    }
    return false;
}
