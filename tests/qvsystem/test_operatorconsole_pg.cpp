// The operator console (common/operatorconsole.h, and the program
// qv_operconsole) against the server as scripts/run.sh runs it, over the
// whole operator table read as data (the rows other families add are swept
// with it): its operator port knows every (id, version) of the table and
// not the neighbouring ones; before a login each operation of every row,
// sent with its parts, is refused "QVERR_UNAUTHORIZED_REQUEST" with the
// stream in step, but the requests open before the login (Locate, LoginW,
// Version, KeepAlive, MessageStatus), which get what they get today; and a
// change of the storage lock, which the server announces to its consoles,
// sends a console that has not logged in no NotifyMsg.  Before the login
// the version list is answered whole, and the about list and the advanced
// configuration are refused with nothing written.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/runprogram.h"
#include "process/apimessagetable.h"
#include "qvsystem/operator/operatormessages.h"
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

// "id/version" for traces.
std::string RowName(int nId, int nVersion)
{
    return std::to_string(nId) + "/" + std::to_string(nVersion);
}

// The operation codes of a row as a console sends them (0 for a row that
// takes any code).
std::vector<int> OperationsOf(const ApiMessageEntry& row)
{
    std::vector<int> operations;
    for (size_t i = 0; i < row.operations.Count(); ++i)
        operations.push_back(row.operations[i].nOperation == kAnyOperation ? 0 : row.operations[i].nOperation);
    return operations;
}

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(OperatorConsoleTest, TheServersOperatorPortKnowsEveryRowGatesEachBeforeTheLoginAndSendsNoNotice)
{
    // The storage-lock poll on (qv_config 40, read at a run's start) and a
    // pass a second: the server started again on its directory.
    ASSERT_TRUE(Sql("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (40, '1') "
                    "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
    m_server.SetStorageLockSeconds(1);
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole console;
    CApiError error;
    ASSERT_TRUE(console.Connect(OperatorPort(), error)) << error.m_sText;
    ASSERT_EQ(console.Client().KeepAlive().m_nNumber, 0);

    // The storage locked and unlocked again through its table: the server
    // announces each change (its event rows) to its consoles, of which this
    // one has not logged in.  The unlock comes a pass after the lock: the
    // lock's notice would have arrived by then.
    const char* const kLockRow = "SELECT lock_cmd, lock_status FROM storage_lock";
    const std::string sAnnounced = "SELECT count(*) FROM event_log WHERE error IN (" +
                                   KeyNumberText("QVERR_STORAGE_LOCKED") + ", " +
                                   KeyNumberText("QVERR_STORAGE_UNLOCKED") + ")";
    ASSERT_TRUE(Sql("UPDATE storage_lock SET lock_cmd = 1"));
    EXPECT_TRUE(QueryBecomes(kLockRow, "0|1", std::chrono::seconds(30))) << Query(kLockRow);
    ASSERT_TRUE(Sql("UPDATE storage_lock SET lock_cmd = 2"));
    EXPECT_TRUE(QueryBecomes(kLockRow, "0|0", std::chrono::seconds(30))) << Query(kLockRow);
    EXPECT_TRUE(QueryBecomes(sAnnounced, "2", std::chrono::seconds(30))) << Query(sAnnounced);
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(console.Client().Dispatcher().NotificationCount(), 0u) << "a notice reached a console not logged in";

    // Every row: known in its version, not in the neighbouring ones (a
    // neighbour that is a row itself is its own case).
    CApiMessageTable& table = OperatorMessages();
    for (const ApiMessageEntry* pRow : table.Entries()) {
        const int nId = pRow->nMessageId;
        const int nVersion = pRow->nVersion;
        SCOPED_TRACE(RowName(nId, nVersion));
        EXPECT_EQ(console.MessageStatus(nId, nVersion), 1) << console.LastError().m_sText;
        for (const auto& [nOtherId, nOtherVersion] :
             {std::pair{nId + 1, nVersion}, {nId - 1, nVersion}, {nId, nVersion + 1}, {nId, nVersion - 1}}) {
            if (table.Find(nOtherId, nOtherVersion) == nullptr) {
                EXPECT_EQ(console.MessageStatus(nOtherId, nOtherVersion), 0) << RowName(nOtherId, nOtherVersion);
            }
        }
    }

    // Every operation of every row with its parts (one item where items
    // travel), a KeepAlive after each.  The rows a login needs are refused
    // at the gate; the open ones pass it: without a handler they are
    // answered "QVERR_OPERATION_UNKNOWN" (Version today), with one as it
    // answers (Locate, LoginW, KeepAlive, MessageStatus).
    size_t nSent = 0;
    for (const ApiMessageEntry* pRow : table.Entries()) {
        const int nId = pRow->nMessageId;
        const int nVersion = pRow->nVersion;
        for (const int nOperation : OperationsOf(*pRow)) {
            SCOPED_TRACE(RowName(nId, nVersion) + " operation " + std::to_string(nOperation));
            const std::string sAnswer = console.Send(nId, nVersion, nOperation, 1);
            ++nSent;
            if (pRow->eAccess == ApiAccess::kLoggedIn)
                EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << sAnswer;
            else if (pRow->pfnHandler == nullptr)
                EXPECT_TRUE(HasKey(console.LastError(), "QVERR_OPERATION_UNKNOWN")) << sAnswer;
            else
                EXPECT_FALSE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << sAnswer;
            ASSERT_EQ(console.Client().KeepAlive().m_nNumber, 0) << "the stream is out of step";
        }
    }
    EXPECT_GT(nSent, table.Entries().size());
    EXPECT_EQ(console.Client().Dispatcher().NotificationCount(), 0u);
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
    EXPECT_EQ(sOut, "ok, 4 items") << "Locate before the login";
    ASSERT_TRUE(RunProgram({sProgram, sPort, "rows"}, "", sOut));
    EXPECT_NE(sOut.find("\n122 60: 0=6 1=1 2=1 3=2 4=9 5=9 6=9 7=9 8=9 9=5 10=1 11=1\n"), std::string::npos) << sOut;
    // The tree-refresh notice goes from the server to the consoles only.
    EXPECT_NE(sOut.find("\n418 2: 0=1 (no handler)\n"), std::string::npos) << sOut;
    // A command line it does not take ends with status 2, not a connection.
    EXPECT_FALSE(RunProgram({sProgram, sPort, "send", "632"}, "", sOut));
}

TEST_F(OperatorConsoleTest, BeforeTheLoginTheVersionListIsAnsweredAndTheServersSettingsAndAboutListRefused)
{
    COperatorConsole console;
    CApiError error;
    ASSERT_TRUE(console.Connect(OperatorPort(), error)) << error.m_sText;
    const std::string sConfig = Query("SELECT cfg_id, cfg_value FROM qv_config ORDER BY cfg_id");
    const std::string sAudit = Query("SELECT count(*) FROM qv_audit");

    // The platform and eleven products, as a console asks before its login.
    EXPECT_EQ(console.Send(324, 3, 0), "ok, 12 items");
    // The about list and the advanced configuration, listed or written, need
    // a login: refused at the gate, nothing written, the stream in step.
    for (const auto& [nId, nVersion, nOperation, nItems] :
         {std::tuple{632, 1, 0, 0}, {4102, 3, 1, 0}, {4102, 3, 0, 1}}) {
        SCOPED_TRACE(RowName(nId, nVersion) + " operation " + std::to_string(nOperation));
        const std::string sAnswer = console.Send(nId, nVersion, nOperation, static_cast<size_t>(nItems));
        EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << sAnswer;
        ASSERT_EQ(console.Client().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), sAudit);
    EXPECT_EQ(Query("SELECT cfg_id, cfg_value FROM qv_config ORDER BY cfg_id"), sConfig);
}
