// Locate responders: programs that look for a server send a Locate request
// as a UDP datagram to the operator port; for every TCP port of the operator
// listener one responder thread answers on the UDP port of the same number
// with a Locate response frame (host, service names, whether plain
// connections are allowed, cluster size, server version).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class Locate_Response_Msg;

// What one responder answers with; made by StartUdpResponder, owned and
// freed by the responder thread.
struct _tag_st_udp_info {
    int m_nPort = 0;
    std::string m_sHostName;
    char m_szServiceName[33] = {};
    char m_szShortName[4] = {};
    std::vector<std::string> m_Strings;
};

// Starts one responder thread for the port unless responders are stopping
// or turned off.  The service name is cut to 32 bytes, the short name to 3.
void StartUdpResponder(int nPort, const std::string& sHostName, const char* pszServiceName,
                       const char* pszShortName, int nCount, const char* const* ppszStrings);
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

// The answer of one responder, filled from its info.
Locate_Response_Msg* BuildLocateResponse(const _tag_st_udp_info* pInfo);
// Stamps the refresh time and updates the plain-connection item from the
// current configuration; answers the parts to write (3).
int RefreshLocateResponse(Locate_Response_Msg* pResponse);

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
