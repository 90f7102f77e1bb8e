// The address rules of a client.
#include "qvsystem/director/ipauthenticator.h"

#include <arpa/inet.h>

void CIPAuthenticator::AddRange(uint32_t nFirst, uint32_t nLast)
{
    m_Rules.push_back({true, nFirst, nLast});
}

bool CIPAuthenticator::AddRangeText(const std::string& sFirst, const std::string& sLast)
{
    uint32_t nFirst = 0;
    uint32_t nLast = 0;
    // Both texts are parsed before the rule is stored, so one bad end leaves the list as it was.
    if (!ParseAddress(sFirst, nFirst) || !ParseAddress(sLast, nLast))
        return false;
    AddRange(nFirst, nLast);
    return true;
}

void CIPAuthenticator::AddAddress(uint32_t nAddress)
{
    m_Rules.push_back({false, nAddress, nAddress});
}

bool CIPAuthenticator::AddAddressText(const std::string& sAddress)
{
    uint32_t nAddress = 0;
    if (!ParseAddress(sAddress, nAddress))
        return false;
    AddAddress(nAddress);
    return true;
}

void CIPAuthenticator::Clear()
{
    m_Rules.clear();
}

bool CIPAuthenticator::IsAllowed(uint32_t nAddress) const
{
    for (const Rule& rule : m_Rules) {
        // A single address sits in both fields, so comparing nFirst is enough for it. Rules only
        // ever allow, so their order cannot change the answer.
        if (rule.bRange ? (rule.nFirst <= nAddress && nAddress <= rule.nLast) : nAddress == rule.nFirst)
            return true;
    }
    return false;
}

bool CIPAuthenticator::IsAllowedText(const std::string& sAddress) const
{
    uint32_t nAddress = 0;
    return ParseAddress(sAddress, nAddress) && IsAllowed(nAddress);
}

bool CIPAuthenticator::ParseAddress(const std::string& sText, uint32_t& nAddress)
{
    // inet_pton takes exactly the four-part decimal form (no octal, no
    // short forms, no trailing text).
    in_addr address {};
    if (inet_pton(AF_INET, sText.c_str(), &address) != 1)
        return false;
    nAddress = ntohl(address.s_addr);
    return true;
}

std::string CIPAuthenticator::FormatAddress(uint32_t nAddress)
{
    // Highest byte first, the inverse of ParseAddress: 0x0A000102 gives 10.0.1.2.
    return std::to_string(nAddress >> 24) + "." + std::to_string((nAddress >> 16) & 0xFF) + "." +
           std::to_string((nAddress >> 8) & 0xFF) + "." + std::to_string(nAddress & 0xFF);
}
