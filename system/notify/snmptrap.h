// Version 1 SNMP traps (RFC 1157 Trap-PDU) in BER, encoded here rather than
// through an SNMP library: a library's process-wide set-up (configuration
// and MIB files read at start, persistent files written at exit) would come
// with it, and a trap is one small datagram.
//
//   snmptrap::STrapV1 trap;
//   trap.sCommunity = "station";
//   trap.sEnterprise = "1.3.6.1.4.1.32473";
//   trap.nSpecific = 16;
//   trap.sVarOid = "1.3.6.1.4.1.32473.1.2.0.16";
//   std::string sPacket;
//   if (snmptrap::EncodeTrapV1(trap, sPacket)) send(...);
//
// Pure functions; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace snmptrap {

// Generic trap number of an enterprise-specific trap.
constexpr int kGenericEnterpriseSpecific = 6;

struct STrapV1 {
    std::string sCommunity;       // sent as it is (never logged)
    std::string sEnterprise;      // dotted object identifier
    uint8_t agentAddress[4] = {0, 0, 0, 0};  // the sender's IPv4 address
    int nGeneric = kGenericEnterpriseSpecific;
    int64_t nSpecific = 0;
    uint32_t nTimeTicks = 0;      // hundredths of a second since the sender started
    std::string sVarOid;          // the one variable binding's name ...
    int32_t nValue = 0;           // ... and its Integer32 value
};

// The arcs of a dotted object identifier ("1.3.6.1"): at least two arcs of
// decimal digits, the first 0 to 2, the second below 40 unless the first is
// 2, each arc below 2^32.  False (arcs undefined) otherwise.
bool ParseOid(const std::string& sText, std::vector<uint32_t>& arcs);

// The whole SNMP message (version 0, community, Trap-PDU with one variable
// binding).  False, with sPacket empty, when an object identifier is not
// valid.
bool EncodeTrapV1(const STrapV1& trap, std::string& sPacket);

// The host part of a destination text: "host", "host:port", "host/port",
// "[v6 address]:port" and "[v6 address]" give the host; a text with more
// than one colon and no brackets is an IPv6 address (a "/port" after it is
// dropped).  The port a text names is never used.
std::string DestinationHost(const std::string& sDestination);

} // namespace snmptrap
