// A set's replication end to end between two real server programs, A at
// 127.0.0.2 and B at 127.0.0.3 (one group port, each with its database and
// storage root), members 2 and 3 of one group that share a customer and its
// client.  The test backup client backs up a real tree to A twice
// (thousands of small files, empty files, two files linked to library
// entries, a file over 100 MiB that the second backup stores as a delta);
// this process, as member 3 linking to A from B's address, asks A to send
// the set back (GrpReplication 2) and A sends it to B.  Once B has saved
// the resume state of a file it is killed (SIGKILL), started again, and the
// pull repeated: the set restored from B equals the source, both storages
// hold the same generations, B keeps one set row, its library links and no
// resume rows, and the file B was writing when it died is the temporary
// file it kept (continued, not sent again).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/runprogram.h"
#include "common/twomembergroup.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace replicationpull_pg {

namespace fs = std::filesystem;

// How long one whole send of the set may take.
constexpr auto kPullDeadline = 150s;

class ReplicationPull : public CTwoMemberGroupTest {
protected:
    ReplicationPull() : CTwoMemberGroupTest("qvreplpull_", SGroupClient{531, 631, 4, "RP-CLIENT", "RPACC", "Pulled"}) {}

    CApiError Pull() { return SendSetBack(); }
    void RestoreFromB(const backupclient::STreeState& state, const backupclient::SClientKeys& keys,
                      const std::string& sOut)
    {
        Restore(m_B, state, keys, sOut);
    }

    // The file of the set's folder with that inode ("" when none).
    static std::string FileWithInode(const std::string& sSetRoot, ino_t nInode)
    {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sSetRoot, ec)) {
            struct stat st {};
            if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0 && st.st_ino == nInode)
                return e.path().string();
        }
        return {};
    }
};

}  // namespace replicationpull_pg

using namespace replicationpull_pg;

TEST_F(ReplicationPull, ASetPulledToAMemberKilledMidFileRestoresThereAndContinuesTheFile)
{
    StartServer(m_A, kGroupAddressA);
    ASSERT_FALSE(HasFatalFailure());
    StartServer(m_B, kGroupAddressB);
    ASSERT_FALSE(HasFatalFailure());

    // Two backups to A: the large file's second generation is a delta.
    backupclient::STreeShape shape;
    shape.nSmallFiles = 2000;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 101ull << 20;
    shape.nEmptyFiles = 4;
    shape.nDepth = 8;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x6B, 23);
    backupclient::CTreeBackup tree(sTree, Path("client-cache"), key, backupclient::kCodeZlib);
    // Two small files become library entries (of the client, of the
    // account): the set holds links to them.
    std::map<std::string, int64_t> libraryScopes;
    for (const backupclient::STreeEntry& e : backupclient::ScanTree(sTree))
        if (!e.bDirectory && e.nSize > 0 && e.nSize < 6000 && libraryScopes.size() < 2)
            libraryScopes[e.sPath] = libraryScopes.empty() ? backupclient::kFileLibraryClient : backupclient::kFileLibraryAccount;
    std::array<unsigned char, 32> accountKey{};
    for (size_t i = 0; i < accountKey.size(); ++i)
        accountKey[i] = static_cast<unsigned char>(0x2D ^ (i * 37));
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t {
            const auto found = libraryScopes.find(sPath);
            return found != libraryScopes.end() ? found->second : 0;
        },
        accountKey);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    backupclient::SRunResult first;
    Backup(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    backupclient::STreeChange change;
    ASSERT_TRUE(backupclient::ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    backupclient::SRunResult second;
    Backup(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    std::string sLarge;
    for (const auto& [sPath, sent] : tree.Files())
        if (sent.nSize > (100ull << 20))
            sLarge = sPath;
    ASSERT_FALSE(sLarge.empty());
    ASSERT_TRUE(tree.Files().at(sLarge).bDelta);
    ASSERT_GE(tree.Files().at(sLarge).generations.size(), 2u) << "the large file was not stored as a delta";

    ASSERT_TRUE(WaitUntil([&] { return m_A.Db().Query("SELECT count(*) FROM lib_files") == "2\n"; }, 60s))
        << m_A.Db().Query("SELECT * FROM public_files") << m_A.Log();

    // The pull; B killed once it saved a file's resume state.
    const CApiError pulled = Pull();
    ASSERT_EQ(pulled.m_nNumber, 0) << pulled.m_sText << m_A.Log();
    ASSERT_TRUE(WaitUntil([&] { return m_B.Db().Query("SELECT count(*) FROM replication_resume") != "0\n"; },
                          kPullDeadline))
        << m_A.Log() << m_B.Log();
    StopServer(m_B, SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRow = m_B.Db().Query("SELECT file_id || '|' || temp_name FROM replication_resume");
    ASSERT_NE(sRow.find('|'), std::string::npos) << sRow;
    const int64_t nResumedFile = std::stoll(sRow.substr(0, sRow.find('|')));
    const std::string sTemp = sRow.substr(sRow.find('|') + 1, sRow.size() - sRow.find('|') - 2);
    EXPECT_EQ(nResumedFile, tree.Files().at(sLarge).nFileId) << sRow;
    struct stat temp {};
    ASSERT_EQ(::stat(sTemp.c_str(), &temp), 0) << sTemp;

    // A's send ends with the lost link; B started again, the pull repeated.
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_A, kSendSessionType, true) >= 1; }, 120s)) << m_A.Log();
    StartServer(m_B, kGroupAddressB);
    ASSERT_FALSE(HasFatalFailure());
    GroupConnectionPool().Clear();
    const CApiError again = Pull();
    ASSERT_EQ(again.m_nNumber, 0) << again.m_sText << m_A.Log();
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_A, kSendSessionType, true) >= 2; }, kPullDeadline))
        << m_A.Log() << m_B.Log();
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_B, kRecvSessionType, true) >= 2; }, 120s)) << m_B.Log();
    EXPECT_EQ(m_A.Db().Query("SELECT status FROM connection_log WHERE session_type = 47 "
                             "ORDER BY start_session_time DESC, session_id DESC LIMIT 1"),
              "0\n")
        << m_A.Log();

    // B's rows: the one set, nothing left to resume.
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM backup_sets WHERE box_id = " + std::to_string(m_Client.nBox)), "1\n");
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM replication_resume"), "0\n") << m_B.Log();
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM lib_files"), "2\n") << m_B.Log();

    // Both storages hold the same generations; the file B was writing is
    // the temporary file it kept.
    const std::string sRootA = SetRoot(m_A), sRootB = SetRoot(m_B);
    ASSERT_FALSE(sRootA.empty());
    ASSERT_FALSE(sRootB.empty()) << m_B.Log();
    const std::set<std::string> onA = StoredGenerations(sRootA), onB = StoredGenerations(sRootB);
    EXPECT_FALSE(onA.empty());
    EXPECT_EQ(onA, onB);
    const std::string sContinued = FileWithInode(sRootB, temp.st_ino);
    EXPECT_FALSE(sContinued.empty()) << "the temporary file " << sTemp << " did not become the stored file";
    EXPECT_EQ(fs::path(sContinued).filename().string().rfind(std::to_string(nResumedFile) + ".", 0), 0u)
        << sContinued;


    // The client's restore from B equals its source.
    const std::string sRestored = Path("restored");
    RestoreFromB(backupclient::CurrentState(tree), tree.Keys(), sRestored);
    ASSERT_FALSE(HasFatalFailure());
    std::string sDiff;
    EXPECT_TRUE(RunProgram({"diff", "-r", sTree, sRestored}, "", sDiff)) << sDiff.substr(0, 4000);
    EXPECT_EQ(sDiff, "");
}
