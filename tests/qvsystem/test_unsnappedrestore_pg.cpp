// A restore with storage snapshots switched on where none can be made, end
// to end through the server started as scripts/run.sh starts it: on a host
// without snapshot storage the user tool's switch fails and leaves
// "UseSnapshot" (qv_config 79) on; a restore then reads the main storage at
// once, as quick as with the setting off, and the event log says that it
// did.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/programrun.h"
#include "roundtripfixture.h"

namespace unsnappedrestore_pg {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip_pg::kRoundTripSet;

constexpr const char* kSwitch = "SELECT cfg_value FROM qv_config WHERE cfg_id = 79";

class UnsnappedRestoreTest : public roundtrip_pg::RoundTripFixture {
protected:
    UnsnappedRestoreTest() : RoundTripFixture(0, true) {}

    void SetUp() override
    {
        RoundTripFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        ASSERT_TRUE(ToolCommand(m_sToolEnvironment, m_Tool)) << "the script printed no line of the user tool";
        fs::create_directories(Path("tool"));
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    // The user tool as root (its password on standard input).
    CProgramRun Tool(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = m_Tool;
        command.insert(command.end(), {"-U", "root", "-p", "-"});
        command.insert(command.end(), args.begin(), args.end());
        return RunProgramCaptured(command, std::string(OperatorTestPassword("root")) + "\n", {m_sToolEnvironment},
                                  Path("tool"), std::chrono::seconds(120));
    }

    // Every file of the state through one restore session of four workers
    // into sOut; the seconds from the start of the session to its end.
    double RestoreSeconds(const STreeState& state, const SClientKeys& keys, const std::string& sOut)
    {
        const auto start = std::chrono::steady_clock::now();
        CStateWriter writer(state, keys, sOut);
        CRestoreSession session;
        session.Receiver().WriteWhileArriving(&writer, true);
        LogIn(session.Client());
        if (HasFatalFailure())
            return 0;
        RestoreRequestReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_sBackupSetName = "Unsnapped restore";
        header.m_nRestoreThreads = 4;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        EXPECT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nFiles = RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(180)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the restore session stays open";
        const double nSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<std::string> errors;
        writer.Finish(errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sError;
        return nSeconds;
    }

    std::string m_sToolEnvironment;
    std::vector<std::string> m_Tool;
};

}  // namespace unsnappedrestore_pg

using namespace unsnappedrestore_pg;

TEST_F(UnsnappedRestoreTest, ASwitchThatFailedLeavesTheSettingOnAndTheRestoreReadsTheMainStorageAtOnce)
{
    STreeShape shape;
    // Some hundreds of files and a few MiB: a restore of about a second,
    // so that the bound stays well above the machine's noise.
    shape.nSmallFiles = 300;
    shape.nLargeFiles = 3;
    shape.nLargeBytes = 6 << 20;
    shape.nEmptyFiles = 6;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x3C, 11), kCodeZlib);
    SRunResult run;
    Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState state = CurrentState(tree);
    ASSERT_GE(state.files.size(), 300u);

    // The setting off: the restore's own time (after one to warm up).
    RestoreSeconds(state, tree.Keys(), Path("warm-up"));
    ASSERT_FALSE(HasFatalFailure());
    const double nOff = RestoreSeconds(state, tree.Keys(), Path("restored-off"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(TreeDifferences(sTree, Path("restored-off")).empty());

    // This host has no snapshot storage: the switch fails, the setting on.
    const CProgramRun tool = Tool({"set_snapshot_storage_support", "1"});
    EXPECT_EQ(tool.nStatus, 252) << tool.sOut << tool.sErr;
    EXPECT_NE(tool.sErr.find("(No password is given for the new filer)"), std::string::npos) << tool.sErr;
    ASSERT_EQ(Query(kSwitch), "1");

    // Twice, the faster counting: a wait for a snapshot shows in both, a
    // moment of load on the machine seldom does.
    double nOn = 0;
    for (const char* pszDir : {"restored-on", "restored-on-again"}) {
        const double nSeconds = RestoreSeconds(state, tree.Keys(), Path(pszDir));
        ASSERT_FALSE(HasFatalFailure());
        nOn = nOn == 0 ? nSeconds : std::min(nOn, nSeconds);
        const std::vector<std::string> differences = TreeDifferences(sTree, Path(pszDir));
        EXPECT_TRUE(differences.empty()) << pszDir << ": " << differences.size()
                                         << " differences, the first: " << differences[0];
    }

    // The setting off again, and the same restore once more: the bound is
    // twice the slower of the two restores with it off, so that the
    // machine's load while they ran counts on both sides.
    const CProgramRun off = Tool({"set_snapshot_storage_support", "0"});
    EXPECT_EQ(off.nStatus, 0) << off.sOut << off.sErr;
    ASSERT_EQ(Query(kSwitch), "0");
    const double nOffAgain = RestoreSeconds(state, tree.Keys(), Path("restored-off-again"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LE(nOn, 2 * std::max(nOff, nOffAgain))
        << "off " << nOff << " s and " << nOffAgain << " s, on " << nOn << " s";
    // Each session with the setting on said why it read the main storage.
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ev_text LIKE "
                    "'Restore failed to create the snapshot, performing on the main storage.%'"),
              "2")
        << Query("SELECT type, error, ev_text, ex_text, userid FROM event_log ORDER BY ev_id");
}
