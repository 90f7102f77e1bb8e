/*
 * Builds SNMP version 1 trap packets in BER and parses the texts they are made from. EncodeTrapV1
 * assembles the packet from the inside out, because each length stands before its content and must
 * be known first. Object identifiers pass through ParseOid before they are encoded, so the encoder
 * relies on its checks. The functions share no state.
 */
#include "system/notify/snmptrap.h"

#include <cctype>

namespace snmptrap {

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagIpAddress = 0x40;
constexpr uint8_t kTagTimeTicks = 0x43;
constexpr uint8_t kTagTrapPdu = 0xA4;
constexpr int64_t kSnmpVersion1 = 0;

// Lengths below 128 take one byte. Longer ones take a byte of 0x80 plus the count of length bytes,
// then the length with its highest byte first: 300 becomes 82 01 2C.
void AppendLength(std::string& sOut, size_t nLength)
{
    if (nLength < 0x80) {
        sOut += static_cast<char>(nLength);
        return;
    }
    std::string sBytes;
    for (size_t n = nLength; n != 0; n >>= 8)
        sBytes.insert(sBytes.begin(), static_cast<char>(n & 0xFF));
    sOut += static_cast<char>(0x80 | sBytes.size());
    sOut += sBytes;
}

std::string Tlv(uint8_t nTag, const std::string& sContent)
{
    std::string sOut(1, static_cast<char>(nTag));
    AppendLength(sOut, sContent.size());
    return sOut + sContent;
}

// Two's complement, fewest bytes.
std::string SignedContent(int64_t nValue)
{
    std::string sBytes;
    for (int nShift = 56; nShift >= 0; nShift -= 8)
        sBytes += static_cast<char>((static_cast<uint64_t>(nValue) >> nShift) & 0xFF);
    size_t nSkip = 0;
    // A leading 00 or FF goes only while the next byte keeps the same sign bit: 127 becomes 7F,
    // but 128 stays 00 80. The last byte is never dropped, so 0 is a single 00.
    while (nSkip + 1 < sBytes.size()) {
        const auto nFirst = static_cast<uint8_t>(sBytes[nSkip]);
        const auto nNext = static_cast<uint8_t>(sBytes[nSkip + 1]);
        if ((nFirst == 0x00 && (nNext & 0x80) == 0) || (nFirst == 0xFF && (nNext & 0x80) != 0))
            ++nSkip;
        else
            break;
    }
    return sBytes.substr(nSkip);
}

// An unsigned 32-bit value (TimeTicks): a leading 0 when its top bit is set.
std::string UnsignedContent(uint32_t nValue) { return SignedContent(static_cast<int64_t>(nValue)); }

// Seven bits per byte, highest group first, with the top bit set on every byte but the last: 32473
// becomes 81 FD 59.
void AppendBase128(std::string& sOut, uint64_t nArc)
{
    std::string sBytes(1, static_cast<char>(nArc & 0x7F));
    for (nArc >>= 7; nArc != 0; nArc >>= 7)
        sBytes.insert(sBytes.begin(), static_cast<char>(0x80 | (nArc & 0x7F)));
    sOut += sBytes;
}

bool OidContent(const std::string& sText, std::string& sOut)
{
    std::vector<uint32_t> arcs;
    if (!ParseOid(sText, arcs))
        return false;
    sOut.clear();
    // The first two arcs share one number: 1.3 becomes 43. The sum is 64-bit because a second arc
    // under 2 may be as large as 4294967295.
    AppendBase128(sOut, static_cast<uint64_t>(arcs[0]) * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i)
        AppendBase128(sOut, arcs[i]);
    return true;
}

} // namespace

bool ParseOid(const std::string& sText, std::vector<uint32_t>& arcs)
{
    arcs.clear();
    size_t nPos = 0;
    while (true) {
        const size_t nEnd = sText.find('.', nPos);
        const std::string sArc = sText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        // Refuses empty text, doubled dots and a trailing dot. At most ten digits also keeps the
        // 64-bit sum below from overflowing before the range test.
        if (sArc.empty() || sArc.size() > 10)
            return false;
        uint64_t nArc = 0;
        for (char c : sArc) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            nArc = nArc * 10 + static_cast<uint64_t>(c - '0');
        }
        if (nArc > 0xFFFFFFFFu)
            return false;
        arcs.push_back(static_cast<uint32_t>(nArc));
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    // Below a first arc of 2 the second must stay under 40, or two identifiers would encode alike:
    // 1.40 and 2.0 both give 80.
    return arcs.size() >= 2 && arcs[0] <= 2 && (arcs[0] == 2 || arcs[1] < 40);
}

// On false the packet is left empty.
bool EncodeTrapV1(const STrapV1& trap, std::string& sPacket)
{
    sPacket.clear();
    std::string sEnterprise;
    std::string sVarOid;
    if (!OidContent(trap.sEnterprise, sEnterprise) || !OidContent(trap.sVarOid, sVarOid))
        return false;
    const std::string sBinding =
        Tlv(kTagSequence, Tlv(kTagOid, sVarOid) + Tlv(kTagInteger, SignedContent(trap.nValue)));
    const std::string sPdu =
        Tlv(kTagOid, sEnterprise) +
        Tlv(kTagIpAddress, std::string(reinterpret_cast<const char*>(trap.agentAddress), 4)) +
        Tlv(kTagInteger, SignedContent(trap.nGeneric)) + Tlv(kTagInteger, SignedContent(trap.nSpecific)) +
        Tlv(kTagTimeTicks, UnsignedContent(trap.nTimeTicks)) + Tlv(kTagSequence, sBinding);
    sPacket = Tlv(kTagSequence, Tlv(kTagInteger, SignedContent(kSnmpVersion1)) +
                                    Tlv(kTagOctetString, trap.sCommunity) + Tlv(kTagTrapPdu, sPdu));
    return true;
}

std::string DestinationHost(const std::string& sDestination)
{
    if (!sDestination.empty() && sDestination.front() == '[') {
        const size_t nClose = sDestination.find(']');
        return nClose == std::string::npos ? std::string() : sDestination.substr(1, nClose - 1);
    }
    const size_t nFirstColon = sDestination.find(':');
    const bool bIpv6 = nFirstColon != std::string::npos && sDestination.find(':', nFirstColon + 1) != std::string::npos;
    if (bIpv6)
        return sDestination.substr(0, sDestination.find('/'));
    return sDestination.substr(0, sDestination.find_first_of(":/"));
}

} // namespace snmptrap
