// The backup round trip end to end: the server started as scripts/run.sh
// starts it (its own PostgreSQL cluster, configuration and keys in a test
// directory, the test build's programs), the test backup client logging in
// over the encrypted channel and backing up a real tree (thousands of small
// files, large ones of QV_BACKUP_LARGE_MIB MiB, empty files, a chain 40
// levels deep, names outside ASCII and outside the basic plane), then
// changing, deleting and adding files and backing up again (the first
// session with many files in flight, which the server answers in batches,
// the second one file at a time).  The database
// rows of both sessions are checked while the server runs; then, with the
// server stopped, every newest generation is read through the restorers,
// the client's decoder writes it out, and the restored tree equals the
// source ("diff -r" finds nothing).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/loopback.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "qvlocale/keyerror.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

using namespace backupclient;

class BackupRoundTripTest : public RoundTripFixture {};

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(BackupRoundTripTest, TwoBackupsOfARealTreeRestoreToTheSameTreeAndTheRowsAgree)
{
    // The script said on which ports the server accepts; the billing port
    // among them takes connections.
    const std::string& sAccepts = m_server.AcceptsLine();
    std::smatch ports;
    ASSERT_TRUE(std::regex_search(sAccepts, ports,
                                  std::regex("^qvsystem_dc accepts: client port [0-9]+, operator port [0-9]+, "
                                             "billing port ([0-9]+), group port [0-9]+ ")))
        << sAccepts;
    EXPECT_TRUE(AcceptsConnections(std::stoi(ports[1])));

    STreeShape shape;
    shape.nLargeBytes = LargeFileBytesSetting(8 << 20);
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x5A, 29);
    CTreeBackup tree(sTree, Path("client-cache"), key, kCodeZlib);

    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    tree.SetFilesInFlight(32);
    Session(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(first.nNew, shape.nSmallFiles + shape.nEmptyFiles + shape.nLargeFiles + 2);
    EXPECT_EQ(tree.Files().size(), first.nNew) << "every file answered";

    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    tree.SetFilesInFlight(1);
    SRunResult second;
    Session(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second.nNew, change.added.size());
    EXPECT_EQ(second.nChanged, change.changed.size());

    // The rows, while the server runs.
    const std::string sBox = std::to_string(kRoundTripBox);
    EXPECT_EQ(Query("SELECT count(*) FROM backup_sets WHERE box_id = " + sBox + " AND req_id = " +
                    std::to_string(kRoundTripSet) + " AND lastbkup_time IS NOT NULL"),
              "1");
    EXPECT_EQ(Query("SELECT count(*), sum(files), sum(new_files) FROM connection_log WHERE qvbox_snum = '" +
                    std::string(kRoundTripClient) + "' AND files > 0"),
              "2|" + std::to_string(first.nNew + second.nNew + second.nChanged) + "|" +
                  std::to_string(first.nNew + second.nNew));
    // A row per generation removed, under the file's own name (names outside
    // the basic plane included): the files deleted and the regular files
    // whose new generation replaced the old one.
    EXPECT_EQ(second.nDeleted, change.deleted.size());
    const std::vector<std::string> logged = ExpectedDeleteLogNames(tree, change);
    // Some of them lie outside the basic plane (the tree is generated from a
    // fixed seed), so the rows of such names are checked too.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& s) { return s.find('\xF0') != std::string::npos; }));
    EXPECT_EQ(SortedLines(Query("SELECT file_name FROM file_delete_logs WHERE qvbox_snum = '" +
                                std::string(kRoundTripClient) + "'")),
              logged);

    // Every directory holding a file sent as delta data is in the set's
    // delta-chain change log, once; the log names this set only.
    std::set<std::string> deltaDirectories;
    for (const auto& [sPath, sent] : tree.Files()) {
        if (sent.bDelta)
            deltaDirectories.insert(std::to_string(CTreeBackup::kApplicationId) + ":" +
                                    std::to_string(sent.nDirectoryId));
    }
    ASSERT_FALSE(deltaDirectories.empty());
    const std::vector<std::string> changeLog =
        SortedLines(Query("SELECT appl_id || ':' || dir_id FROM deltachain_change_log WHERE account_id = " +
                          std::to_string(kRoundTripAccount) + " AND box_id = " + sBox + " AND set_id = " +
                          std::to_string(kRoundTripSet)));
    const std::set<std::string> chainLogged(changeLog.begin(), changeLog.end());
    EXPECT_EQ(chainLogged.size(), changeLog.size());
    EXPECT_TRUE(std::includes(chainLogged.begin(), chainLogged.end(), deltaDirectories.begin(),
                              deltaDirectories.end()));
    EXPECT_EQ(Query("SELECT count(*) FROM deltachain_change_log"), std::to_string(changeLog.size()));

    // With the server stopped: every newest generation through the restorers.
    StopServer();
    ExpectNewestGenerationsRestore(tree, sTree, Path("restored"));
}
