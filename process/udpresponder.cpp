#include "process/udpresponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "api/apiframe.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/platform.h"
#include "platform/threadstart.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Bookkeeping shared by all responders.  The lock is a leaf (taken under a
// listener's socket lock); threads are started with it released.
std::mutex g_ResponderLock;
std::condition_variable g_ResponderCondition;
int g_nRunningResponders = 0;
int g_nListeningResponders = 0;
bool g_bRespondersStopping = false;
std::atomic<bool> g_bRespondersEnabled{true};
std::atomic<LocateAnnouncementSource> g_pfnAnnouncementSource{nullptr};

// Size of the datagram blocks (request in, answer out).
constexpr int UDP_BLOCK_SIZE = 2048;
constexpr int POLL_TIMEOUT_MS = 1000;

// Readable from the start of a stop until its end: it wakes every
// responder's poll at once.  -1 when it could not be made; the poll's
// time-out still ends each responder then.
int StopEvent()
{
    static const int nEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return nEvent;
}
// Channel blocks and archive blocks over one datagram.
constexpr unsigned CHANNEL_BLOCK_SIZE = 1024;
// The answer's frame version and message id.
constexpr int LOCATE_FRAME_VERSION = Locate_Response_Msg::MESSAGE_VERSION;
constexpr int LOCATE_RESPONSE_ID = Locate_Response_Msg::MESSAGE_ID + 1;
// Host name bytes in the answer's header record.
constexpr size_t HEADER_HOST_NAME_BYTES = 32;

const std::string ALLOW_UNENCRYPTED_PREFIX = "#ALLOW_UNENCRYPTED_CONNECTION:";

std::string AllowUnencryptedItem()
{
    const bool bAllowed = Settings().GetBool(configid::kAllowUnencrypted);
    return ALLOW_UNENCRYPTED_PREFIX + (bAllowed ? "true" : "false");
}

// Copies at most nMaxBytes of the text into the field (NUL-terminated),
// never ending inside a UTF-8 character.
template <size_t N>
void CopyCut(char (&field)[N], const std::string& sText, size_t nMaxBytes)
{
    size_t n = std::min({sText.size(), nMaxBytes, N - 1});
    if (n < sText.size()) {
        while (n > 0 && (static_cast<unsigned char>(sText[n]) & 0xC0) == 0x80)
            --n;
    }
    memcpy(field, sText.data(), n);
    memset(field + n, 0, N - n);
}

// Copies a C string of unknown length into a fixed field, cut to N - 1 bytes.
template <size_t N>
void CopyField(char (&field)[N], const char* pszText)
{
    memset(field, 0, N);
    if (pszText != nullptr)
        memcpy(field, pszText, strnlen(pszText, N - 1));
}

bool RespondersStopping()
{
    std::lock_guard<std::mutex> lock(g_ResponderLock);
    return g_bRespondersStopping;
}

// One datagram's archive: a BufferSender over the two blocks, a plain channel
// over it and the archive over that.  Discarded after each datagram.
struct DatagramArchive {
    DatagramArchive(const unsigned char* pInput, int nInputSize, unsigned char* pOutput, int nOutputSize)
    {
        auto pSender = std::make_unique<BufferSender>(pInput, nInputSize, pOutput, nOutputSize);
        m_pSender = pSender.get();
        auto pChannel =
            std::make_unique<CSendReceiveBuffer>(pSender.get(), CHANNEL_BLOCK_SIZE, CHANNEL_BLOCK_SIZE);
        pSender.release();
        m_pChannel = pChannel.get();
        m_pArchive = std::make_unique<XDRArchive>(pChannel.get(), UDP_BLOCK_SIZE, UDP_BLOCK_SIZE);
        pChannel.release();
    }

    BufferSender* m_pSender = nullptr;          // owned by the channel
    CSendReceiveBuffer* m_pChannel = nullptr;   // owned by the archive
    std::unique_ptr<XDRArchive> m_pArchive;
};

// Everything one responder thread works with.
struct ResponderState {
    int m_nSocket = -1;
    unsigned char m_Input[UDP_BLOCK_SIZE] = {};
    unsigned char m_Output[UDP_BLOCK_SIZE] = {};
    std::unique_ptr<Locate_Response_Msg> m_pResponse;
    CLocateRateLimiter m_Limiter;
    bool m_bTooLargeReported = false;
};

// Receives one datagram and answers it when it is a well-formed locate
// request from a source that has not used up its answers.
void HandleDatagram(ResponderState& state)
{
    // Only the bytes of this datagram may be read: nothing of an earlier,
    // longer one stays in the block.
    memset(state.m_Input, 0, sizeof(state.m_Input));
    memset(state.m_Output, 0, sizeof(state.m_Output));
    sockaddr_in from{};
    socklen_t nFromLength = sizeof(from);
    const ssize_t nReceived = recvfrom(state.m_nSocket, state.m_Input, sizeof(state.m_Input), 0,
                                       reinterpret_cast<sockaddr*>(&from), &nFromLength);
    if (nReceived <= 0)
        return;
    if (nFromLength < sizeof(from) || from.sin_family != AF_INET)
        return;
    const int nInput = static_cast<int>(nReceived);

    int64_t nSequence = 0;
    if (!ReadLocateRequest(state.m_Input, nInput, nSequence))
        return;
    if (!state.m_Limiter.Allow(ntohl(from.sin_addr.s_addr), CLocateRateLimiter::Clock::now()))
        return;

    const int nAnswer = WriteLocateAnswer(*state.m_pResponse, nSequence, state.m_Output, UDP_BLOCK_SIZE);
    if (nAnswer <= 0) {
        if (!state.m_bTooLargeReported) {
            fprintf(stderr, "locate answer does not fit a %d-byte datagram; not sent\n", UDP_BLOCK_SIZE);
            state.m_bTooLargeReported = true;
        }
        return;
    }
    const ssize_t nSent = sendto(state.m_nSocket, state.m_Output, static_cast<size_t>(nAnswer), 0,
                                 reinterpret_cast<const sockaddr*>(&from), nFromLength);
    if (nSent <= 0)
        perror("sendto (UDP)");
}

// Runs one responder until the responders stop; takes the info over.  The
// starter has already counted the responder as running.
void UdpResponderThread(_tag_st_udp_info* pRawInfo)
{
    // Declared first so that it runs last, after the socket is closed and the
    // info is freed.
    struct RunningGuard {
        ~RunningGuard()
        {
            std::lock_guard<std::mutex> lock(g_ResponderLock);
            --g_nRunningResponders;
            g_ResponderCondition.notify_all();
        }
    } running;
    std::unique_ptr<_tag_st_udp_info> pInfo(pRawInfo);

    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (nSocket < 0) {
        perror("socket (UDP)");
        return;
    }
    struct SocketGuard {
        int m_nSocket;
        ~SocketGuard()
        {
            shutdown(m_nSocket, SHUT_RDWR);
            close(m_nSocket);
        }
    } socketGuard{nSocket};

    const int nOne = 1;
    setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(pInfo->m_nPort));
    if (bind(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        perror("bind (UDP)");
        return;
    }

    auto pState = std::make_unique<ResponderState>();
    pState->m_nSocket = nSocket;
    pState->m_pResponse.reset(BuildLocateResponse(pInfo.get()));

    struct ListeningGuard {
        ListeningGuard()
        {
            std::lock_guard<std::mutex> lock(g_ResponderLock);
            ++g_nListeningResponders;
        }
        ~ListeningGuard()
        {
            std::lock_guard<std::mutex> lock(g_ResponderLock);
            --g_nListeningResponders;
        }
    } listening;

    while (!RespondersStopping()) {
        pollfd entries[2] = {{nSocket, POLLIN | POLLERR | POLLHUP | POLLNVAL, 0}, {StopEvent(), POLLIN, 0}};
        const int nReady = poll(entries, StopEvent() >= 0 ? 2 : 1, POLL_TIMEOUT_MS);
        if (nReady < 0) {
            if (errno != EINTR)
                perror("poll");
            continue;
        }
        if (nReady == 0 || entries[0].revents == 0)
            continue;
        try {
            HandleDatagram(*pState);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}

}  // namespace

// ------------------------------------------------------------ one datagram

bool ReadLocateRequest(const unsigned char* pInput, int nInput, int64_t& nSequence)
{
    if (nInput < API_FRAME_PREFIX_SIZE + API_REQUEST_HEADER_SIZE)
        return false;
    unsigned char unused[1];
    DatagramArchive datagram(pInput, nInput, unused, 0);
    XDRArchive& archive = *datagram.m_pArchive;
    ApiFramePrefix prefix;
    bool bBad = false;
    if (!prefix.Read(&archive, bBad) || bBad)
        return false;
    const int64_t nFrameLength = prefix.m_nLength;
    if (nFrameLength < API_REQUEST_HEADER_SIZE || nFrameLength > nInput - API_FRAME_PREFIX_SIZE)
        return false;
    int nMessageId = 0;
    if (!archive.GetInt32(&nMessageId) || nMessageId != Locate_Response_Msg::MESSAGE_ID)
        return false;
    ApiRequestHeader header;
    header.m_nMessageId = nMessageId;
    if (!header.Read(&archive))
        return false;
    if (header.m_nBodySize < 0 || header.m_nBodySize > nFrameLength - API_REQUEST_HEADER_SIZE)
        return false;
    nSequence = prefix.m_nSequence;
    return true;
}

int WriteLocateAnswer(Locate_Response_Msg& response, int64_t nSequence, unsigned char* pOutput, int nOutputSize)
{
    DatagramArchive datagram(nullptr, 0, pOutput, nOutputSize);
    XDRArchive* pArchive = datagram.m_pArchive.get();
    const int nParts = RefreshLocateResponse(&response);
    const int64_t nBodySize = response.GetSize(pArchive, nParts);

    ApiFramePrefix prefix;
    prefix.m_nVersion = LOCATE_FRAME_VERSION;
    prefix.m_nSequence = nSequence;
    prefix.m_nContinuation = 0;
    prefix.m_nLength = API_RESPONSE_HEADER_SIZE + nBodySize;

    auto pHeader = std::make_unique<ApiResponseHeader>();
    ApiResponseHeader& header = *pHeader;
    header.m_nWriteStep = 0;
    header.m_nMessageId = LOCATE_RESPONSE_ID;
    header.m_nErrorCode = 0;
    header.m_nFlags = 0;
    header.m_szErrorText[0] = 0;
    header.m_bHasExtra = false;
    header.m_nExtraValue = 0;
    header.m_nBodySize = nBodySize;

    const int64_t nFrameSize = API_FRAME_PREFIX_SIZE + prefix.m_nLength;
    if (nFrameSize > nOutputSize || nFrameSize > UDP_BLOCK_SIZE)
        return 0;

    response.ResetWrite();
    // The frame fits the archive's block, so a few passes finish it; the
    // bound only guards against a writer that never completes.
    int nStep = 0;
    for (int nPass = 0; nPass < 16 && nStep < 4; ++nPass) {
        if (nStep == 0 && prefix.Write(pArchive))
            nStep = 1;
        if (nStep == 1 && header.Write(pArchive))
            nStep = 2;
        if (nStep == 2 && response.Write(pArchive, nParts))
            nStep = 3;
        if (nStep == 3 && pArchive->Flush() && !datagram.m_pChannel->HasPendingSend())
            nStep = 4;
    }
    if (nStep < 4 || datagram.m_pSender->GetWritePosition() != nFrameSize)
        return 0;
    return static_cast<int>(nFrameSize);
}

// ------------------------------------------------------------ rate limiter

CLocateRateLimiter::CLocateRateLimiter(double dBurst, double dPerSecond, std::size_t nMaxSources)
    : m_dBurst(dBurst), m_dPerSecond(dPerSecond), m_nMaxSources(nMaxSources > 0 ? nMaxSources : 1)
{
}

bool CLocateRateLimiter::Allow(uint32_t nSource, Clock::time_point now)
{
    auto it = m_Sources.find(nSource);
    if (it == m_Sources.end()) {
        if (m_Sources.size() >= m_nMaxSources && !m_Recent.empty()) {
            m_Sources.erase(m_Recent.back());
            m_Recent.pop_back();
        }
        m_Recent.push_front(nSource);
        Bucket bucket;
        bucket.m_dTokens = m_dBurst;
        bucket.m_LastSeen = now;
        bucket.m_Position = m_Recent.begin();
        it = m_Sources.emplace(nSource, bucket).first;
    } else {
        Bucket& bucket = it->second;
        if (now > bucket.m_LastSeen) {
            const double dSeconds = std::chrono::duration<double>(now - bucket.m_LastSeen).count();
            bucket.m_dTokens = std::min(m_dBurst, bucket.m_dTokens + dSeconds * m_dPerSecond);
            bucket.m_LastSeen = now;
        }
        m_Recent.splice(m_Recent.begin(), m_Recent, bucket.m_Position);
    }
    Bucket& bucket = it->second;
    if (bucket.m_dTokens < 1)
        return false;
    bucket.m_dTokens -= 1;
    return true;
}

// -------------------------------------------------------------- responders

LocateAnnouncementSource SetLocateAnnouncementSource(LocateAnnouncementSource pfnSource)
{
    return g_pfnAnnouncementSource.exchange(pfnSource);
}

LocateAnnouncement CurrentLocateAnnouncement()
{
    if (const LocateAnnouncementSource pfnSource = g_pfnAnnouncementSource.load())
        return pfnSource();
    LocateAnnouncement announcement;
    announcement.m_sServerHostName = GetHostName();
    return announcement;
}

void SetUdpRespondersEnabled(bool bEnabled)
{
    g_bRespondersEnabled = bEnabled;
}

bool GetUdpRespondersEnabled()
{
    return g_bRespondersEnabled;
}

int GetRunningUdpResponderCount()
{
    std::lock_guard<std::mutex> lock(g_ResponderLock);
    return g_nRunningResponders;
}

int GetListeningUdpResponderCount()
{
    std::lock_guard<std::mutex> lock(g_ResponderLock);
    return g_nListeningResponders;
}

void StartUdpResponder(int nPort, const std::string& sHostName, const char* pszServiceName,
                       const char* pszShortName, int nCount, const char* const* ppszStrings,
                       const LocateAnnouncement& announcement)
{
    if (!g_bRespondersEnabled)
        return;
    if (nPort <= 0 || nPort > 65535) {
        fprintf(stderr, "locate responder: port %d is out of range\n", nPort);
        return;
    }
    auto pInfo = std::make_unique<_tag_st_udp_info>();
    pInfo->m_nPort = nPort;
    pInfo->m_sHostName = sHostName;
    CopyField(pInfo->m_szServiceName, pszServiceName);
    CopyField(pInfo->m_szShortName, pszShortName);
    for (int i = 0; i < nCount; ++i) {
        const char* psz = ppszStrings != nullptr ? ppszStrings[i] : nullptr;
        pInfo->m_Strings.emplace_back(psz != nullptr ? psz : "");
    }
    pInfo->m_Announcement = announcement;

    // Counted as running before the thread exists, so that a stop issued
    // right after this call waits for it.
    {
        std::lock_guard<std::mutex> lock(g_ResponderLock);
        if (g_bRespondersStopping)
            return;
        ++g_nRunningResponders;
    }
    _tag_st_udp_info* pRawInfo = pInfo.release();
    try {
        StartDetachedThread([pRawInfo] { UdpResponderThread(pRawInfo); }, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        // The thread never ran: nothing else owns the info.
        delete pRawInfo;
        {
            std::lock_guard<std::mutex> lock(g_ResponderLock);
            --g_nRunningResponders;
            g_ResponderCondition.notify_all();
        }
        LogException(e, __FILE__, __LINE__);
    }
}

void StopUdpResponders()
{
    std::unique_lock<std::mutex> lock(g_ResponderLock);
    g_bRespondersStopping = true;
    const uint64_t nOne = 1;
    if (StopEvent() >= 0 && write(StopEvent(), &nOne, sizeof(nOne)) < 0) {
        // The counter is full: it is readable anyway.
    }
    while (g_nRunningResponders > 0) {
        g_ResponderCondition.wait(lock);
        // Other stoppers may be waiting too.
        g_ResponderCondition.notify_all();
    }
    uint64_t nCount = 0;
    if (StopEvent() >= 0 && read(StopEvent(), &nCount, sizeof(nCount)) < 0) {
        // Already drained by another stopper.
    }
    g_bRespondersStopping = false;
}

Locate_Response_Msg* BuildLocateResponse(const _tag_st_udp_info* pInfo)
{
    auto pResponse = std::make_unique<Locate_Response_Msg>();
    LocateResp& header = pResponse->m_Header;
    header.m_nReserved = 0;
    header.m_nReserved2 = 0;
    if (pInfo == nullptr)
        return pResponse.release();

    CopyCut(header.m_szHostName, pInfo->m_sHostName, HEADER_HOST_NAME_BYTES);
    const std::string sServiceName(pInfo->m_szServiceName,
                                   strnlen(pInfo->m_szServiceName, sizeof(pInfo->m_szServiceName)));
    CopyCut(header.m_szServiceName, sServiceName, sizeof(header.m_szServiceName) - 1);
    const size_t nShort = strnlen(pInfo->m_szShortName, sizeof(header.m_ShortName));
    memcpy(header.m_ShortName, pInfo->m_szShortName, nShort);
    header.m_nShortNameLength = static_cast<int32_t>(nShort);

    auto add = [&](std::string sText) {
        LocateList item;
        item.m_sText = std::move(sText);
        pResponse->m_Items.push_back(std::move(item));
    };
    const LocateAnnouncement& announcement = pInfo->m_Announcement;
    add(PlatformGetFullHostName(announcement.m_sServerHostName));
    if (!pInfo->m_Strings.empty() && announcement.m_nClusterId > 0) {
        char szClustered[64];
        snprintf(szClustered, sizeof(szClustered), "#CLUSTERED:%d",
                 static_cast<int>(announcement.m_nClusterNodeCount));
        add(szClustered);
    }
    add(AllowUnencryptedItem());
    add("#COMPUTERFULLNAME:" + pInfo->m_sHostName);
    add("#VERSION:" + announcement.m_sVersionText);
    return pResponse.release();
}

int RefreshLocateResponse(Locate_Response_Msg* pResponse)
{
    if (pResponse == nullptr)
        return 3;
    pResponse->m_nLastRefresh = static_cast<int64_t>(time(nullptr));
    for (LocateList& item : pResponse->m_Items) {
        if (item.m_sText.compare(0, ALLOW_UNENCRYPTED_PREFIX.size(), ALLOW_UNENCRYPTED_PREFIX) == 0) {
            item.m_sText = AllowUnencryptedItem();
            break;
        }
    }
    return 3;
}
