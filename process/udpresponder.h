// Locate responders: programs that look for a server send a Locate request
// as a UDP datagram to the operator port; for every TCP port of the operator
// listener one responder thread answers on the UDP port of the same number
// with a Locate response frame (host, service names, whether plain
// connections are allowed, cluster size, server version).  What it says about
// the server comes from its starter (a LocateAnnouncement); listeners take it
// from the source the server program installs (SetLocateAnnouncementSource).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class Locate_Response_Msg;

// What the responders announce about the server beside their own names.
struct LocateAnnouncement {
    // The server's host name: the first item, as the platform's full name.
    std::string m_sServerHostName;
    // The server's version text: the "#VERSION:" item.
    std::string m_sVersionText;
    // Above 0 inside a cluster: then a responder with strings announces
    // "#CLUSTERED:" and the node count.
    int m_nClusterId = 0;
    size_t m_nClusterNodeCount = 0;
};

// The announcement of the server program: its application's host name and
// version and its cluster at the moment of the call.
using LocateAnnouncementSource = LocateAnnouncement (*)();
// Installs the source (null removes it) and answers the one it replaces; the
// server program installs its source at start-up (InstallServerHooks:
// ServerLocateAnnouncement).  Without one a responder announces only the
// host name.
LocateAnnouncementSource SetLocateAnnouncementSource(LocateAnnouncementSource pfnSource);
// What the installed source answers; without one, this machine's host name,
// no version text and no cluster.
LocateAnnouncement CurrentLocateAnnouncement();

// What one responder answers with; made by StartUdpResponder, owned and
// freed by the responder thread.
struct _tag_st_udp_info {
    int m_nPort = 0;
    std::string m_sHostName;
    char m_szServiceName[33] = {};
    char m_szShortName[4] = {};
    std::vector<std::string> m_Strings;
    LocateAnnouncement m_Announcement;
};

// Starts one responder thread for the port unless responders are stopping
// or turned off.  It answers locate datagrams on the UDP port, polling at
// most 1 s at a time, until StopUdpResponders; one whose bind fails ends at
// once.  The service name is cut to 32 bytes, the short name to 3.
// The responder announces what announcement says, as it is at this call.
void StartUdpResponder(int nPort, const std::string& sHostName, const char* pszServiceName,
                       const char* pszShortName, int nCount, const char* const* ppszStrings,
                       const LocateAnnouncement& announcement);
// Stops every running responder and waits until they have ended.
void StopUdpResponders();
// Turns the responders on or off (on by default); while off,
// StartUdpResponder starts nothing.
void SetUdpRespondersEnabled(bool bEnabled);
bool GetUdpRespondersEnabled();
// Responders started and not yet ended, and those of them that have bound
// their port and answer requests.
int GetRunningUdpResponderCount();
int GetListeningUdpResponderCount();

// The answer of one responder, filled from its info: the header record with
// the host name cut to 32 bytes, the service name and the short name; the
// items in this order: the server's full host name, "#CLUSTERED:<node
// count>" (only inside a cluster and for a responder with strings),
// "#ALLOW_UNENCRYPTED_CONNECTION:true|false", "#COMPUTERFULLNAME:<host>",
// "#VERSION:<text>".  Built once per responder; only the plain-connection
// item is renewed (RefreshLocateResponse).
Locate_Response_Msg* BuildLocateResponse(const _tag_st_udp_info* pInfo);
// Stamps the refresh time and updates the plain-connection item from the
// current settings (configid::kAllowUnencrypted); answers the parts to write
// (3).
int RefreshLocateResponse(Locate_Response_Msg* pResponse);

// The sequence number of the locate request that a datagram of nInput bytes
// holds.  True only for a well-formed request: a valid frame prefix whose
// length covers at least the request header and no more than arrived,
// message id 4, and a body size between 0 and what the frame holds.  The
// request body itself is not read.
bool ReadLocateRequest(const unsigned char* pInput, int nInput, int64_t& nSequence);
// Writes the answer frame to the request of that sequence number (the parts
// RefreshLocateResponse names) into pOutput: the frame prefix of the
// response's version with the request's sequence number, a response header
// of id 5 without error, then the body.  Answers its length, or 0 when
// the whole frame does not fit nOutputSize bytes (or a datagram).
int WriteLocateAnswer(Locate_Response_Msg& response, int64_t nSequence, unsigned char* pOutput, int nOutputSize);

// Limits the answers sent to one IPv4 source address: a token bucket per
// source (a burst, then a steady rate).  A locate answer is larger than the
// request, so without a limit a forged source address could turn the
// responder into a traffic reflector.  The table keeps at most a fixed
// number of sources; a new source then replaces the one seen longest ago.
// Used by one responder thread; it has no lock.
class CLocateRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double DEFAULT_BURST = 10;
    static constexpr double DEFAULT_PER_SECOND = 5;
    static constexpr std::size_t DEFAULT_MAX_SOURCES = 1024;

    explicit CLocateRateLimiter(double dBurst = DEFAULT_BURST, double dPerSecond = DEFAULT_PER_SECOND,
                                std::size_t nMaxSources = DEFAULT_MAX_SOURCES);

    // True when an answer to the source (IPv4, host byte order) may go out
    // now; takes one token then.
    bool Allow(uint32_t nSource, Clock::time_point now);
    // Sources in the table.
    std::size_t GetSourceCount() const { return m_Sources.size(); }

private:
    struct Bucket {
        double m_dTokens = 0;
        Clock::time_point m_LastSeen;
        std::list<uint32_t>::iterator m_Position;  // in m_Recent
    };

    double m_dBurst;
    double m_dPerSecond;
    std::size_t m_nMaxSources;
    std::unordered_map<uint32_t, Bucket> m_Sources;
    // Sources by last use, most recent first.
    std::list<uint32_t> m_Recent;
};
