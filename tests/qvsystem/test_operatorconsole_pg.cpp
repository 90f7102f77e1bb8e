// The operator console (common/operatorconsole.h, and the program
// qv_operconsole) against the server as scripts/run.sh runs it: its
// operator port knows the fifteen core messages and not their neighbours,
// and before a login it lets only Locate's operation 0 through (no handler
// answers it yet).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/runprogram.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

class OperatorConsoleTest : public RoundTripFixture {
protected:
    // The operator port the script reported.
    int OperatorPort()
    {
        std::smatch ports;
        const std::string& sAccepts = m_server.AcceptsLine();
        if (!std::regex_search(sAccepts, ports, std::regex("operator port ([0-9]+),"))) {
            ADD_FAILURE() << sAccepts;
            return 0;
        }
        return std::stoi(ports[1]);
    }
};

// (id, version) and the number of operations of each core message.
struct CoreMessage {
    int nId;
    int nVersion;
    int nOperations;
};
constexpr CoreMessage kCoreMessages[] = {
    {4, 6, 1},    {122, 60, 12}, {124, 20, 6}, {146, 21, 5},  {184, 19, 7},  {190, 6, 4},    {288, 23, 8},
    {292, 3, 2},  {364, 14, 9},  {414, 5, 2},  {428, 4, 3},   {632, 1, 1},   {4380, 1, 1},   {5528, 1, 9},
    {5680, 1, 9},
};

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(OperatorConsoleTest, TheServersOperatorPortKnowsTheCoreMessagesAndGatesThemBeforeTheLogin)
{
    COperatorConsole console;
    CApiError error;
    ASSERT_TRUE(console.Connect(OperatorPort(), error)) << error.m_sText;
    for (const CoreMessage& message : kCoreMessages) {
        SCOPED_TRACE(std::to_string(message.nId) + "/" + std::to_string(message.nVersion));
        EXPECT_EQ(console.MessageStatus(message.nId, message.nVersion), 1) << console.LastError().m_sText;
        for (const auto& [nId, nVersion] : {std::pair{message.nId + 1, message.nVersion},
                                            {message.nId - 1, message.nVersion}, {message.nId, message.nVersion + 1},
                                            {message.nId, message.nVersion - 1}})
            EXPECT_EQ(console.MessageStatus(nId, nVersion), 0) << nId << "/" << nVersion;

        for (int nOperation = 0; nOperation < message.nOperations; ++nOperation) {
            const std::string sAnswer = console.Send(message.nId, message.nVersion, nOperation, 1);
            const bool bOpen = message.nId == 4 && nOperation == 0;
            EXPECT_TRUE(HasKey(console.LastError(), bOpen ? "QVERR_OPERATION_UNKNOWN" : "QVERR_UNAUTHORIZED_REQUEST"))
                << nOperation << ": " << sAnswer;
        }
    }
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0) << "the stream is out of step";
}

TEST_F(OperatorConsoleTest, TheConsoleProgramPrintsTheServersAnswers)
{
    const std::string sPort = std::to_string(OperatorPort());
    const std::string sProgram = buildpaths::OperatorConsoleProgram();
    std::string sOut;
    ASSERT_TRUE(RunProgram({sProgram, sPort, "status", "5680", "1"}, "", sOut)) << sOut;
    EXPECT_EQ(sOut, "known");
    ASSERT_TRUE(RunProgram({sProgram, sPort, "status", "5680", "2"}, "", sOut)) << sOut;
    EXPECT_EQ(sOut, "unknown");
    ASSERT_TRUE(RunProgram({sProgram, sPort, "send", "632", "1", "0"}, "", sOut)) << sOut;
    EXPECT_EQ(sOut.rfind("error " + KeyNumberText("QVERR_UNAUTHORIZED_REQUEST") + ": ", 0), 0u) << sOut;
    ASSERT_TRUE(RunProgram({sProgram, sPort, "send", "4", "6", "0"}, "", sOut)) << sOut;
    EXPECT_EQ(sOut.rfind("error " + KeyNumberText("QVERR_OPERATION_UNKNOWN") + ": ", 0), 0u) << sOut;
    ASSERT_TRUE(RunProgram({sProgram, sPort, "rows"}, "", sOut));
    EXPECT_NE(sOut.find("\n122 60: 0=6 1=1 2=1 3=2 4=9 5=9 6=9 7=9 8=9 9=5 10=1 11=1 (no handler)\n"), std::string::npos)
        << sOut;
    // A command line it does not take ends with status 2, not a connection.
    EXPECT_FALSE(RunProgram({sProgram, sPort, "send", "632"}, "", sOut));
}
