// The version 1 trap encoder's object identifiers, destination hosts and
// bytes (the bytes against a hand-made encoding; snmptrapd decodes the
// manager's traps in test_snmptraps_pg.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/notify/snmptrap.h"

namespace {

std::string Hex(const std::string& sBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string sHex;
    for (unsigned char c : sBytes) {
        sHex += kDigits[c >> 4];
        sHex += kDigits[c & 0xF];
    }
    return sHex;
}

} // namespace

TEST(SnmpTrapEncoding, ObjectIdentifiersAndDestinationHosts)
{
    const struct {
        const char* pszText;
        bool bValid;
    } oids[] = {
        {"1.3.6.1.4.1.32473.1.2.0.16", true}, {"2.999.4294967295", true}, {"0.39", true},
        {"1", false}, {"", false}, {"1..3", false}, {"1.3.", false}, {".1.3", false},
        {"3.1", false}, {"1.40", false}, {"1.3.4294967296", false}, {"1.3.x", false}, {"1.3.-1", false},
    };
    for (const auto& c : oids) {
        std::vector<uint32_t> arcs;
        EXPECT_EQ(snmptrap::ParseOid(c.pszText, arcs), c.bValid) << c.pszText;
    }

    const struct {
        const char* pszDestination;
        const char* pszHost;
    } hosts[] = {
        {"192.0.2.1", "192.0.2.1"},       {"192.0.2.1:9162", "192.0.2.1"}, {"192.0.2.1/9162", "192.0.2.1"},
        {"station.test", "station.test"}, {"station.test:99", "station.test"},
        {"[2001:db8::1]:9162", "2001:db8::1"}, {"[2001:db8::1]", "2001:db8::1"}, {"2001:db8::1", "2001:db8::1"},
        {"2001:db8::1/9162", "2001:db8::1"}, {"[2001:db8::1", ""}, {"", ""},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(snmptrap::DestinationHost(c.pszDestination), c.pszHost) << c.pszDestination;
}

TEST(SnmpTrapEncoding, BytesOfATrapAndLongForms)
{
    snmptrap::STrapV1 trap;
    trap.sCommunity = "station";
    trap.sEnterprise = "1.3.6.1.4.1.32473";
    const uint8_t agent[4] = {10, 0, 0, 7};
    std::copy(agent, agent + 4, trap.agentAddress);
    trap.nSpecific = 100;
    trap.nTimeTicks = 0x80000000u;   // needs a leading zero byte
    trap.sVarOid = "1.3.6.1.4.1.32473.1.2.0.100";
    trap.nValue = -1;
    std::string sPacket;
    ASSERT_TRUE(snmptrap::EncodeTrapV1(trap, sPacket));
    EXPECT_EQ(Hex(sPacket),
              "3040020100040773746174696f6ea43206082b0601040181fd5940040a0000070201060201644305008000000030133011060c"
              "2b0601040181fd59010200640201ff");

    // A community of 150 bytes: lengths of one byte after 0x81; 300 bytes:
    // of two after 0x82.
    trap.sCommunity.assign(150, 'c');
    ASSERT_TRUE(snmptrap::EncodeTrapV1(trap, sPacket));
    EXPECT_EQ(Hex(sPacket.substr(0, 2)), "3081");
    EXPECT_EQ(static_cast<unsigned char>(sPacket[2]), sPacket.size() - 3);
    EXPECT_EQ(Hex(sPacket.substr(6, 3)), "048196");
    trap.sCommunity.assign(300, 'c');
    ASSERT_TRUE(snmptrap::EncodeTrapV1(trap, sPacket));
    EXPECT_EQ(Hex(sPacket.substr(0, 2)), "3082");
    EXPECT_EQ((static_cast<unsigned char>(sPacket[2]) << 8) | static_cast<unsigned char>(sPacket[3]),
              static_cast<int>(sPacket.size()) - 4);
    EXPECT_EQ(Hex(sPacket.substr(7, 4)), "0482012c");

    trap.sVarOid = "1.3.bad";
    EXPECT_FALSE(snmptrap::EncodeTrapV1(trap, sPacket));
    EXPECT_TRUE(sPacket.empty());
}
