// Healing between two real server programs of one replication group
// (common/twomembergroup.h: A at 127.0.0.2, B at 127.0.0.3, a shared
// customer and client).  The test backup client backs up a real tree to A
// twice (small files, a large file whose second generation is a delta, two
// files linked to library entries) and A sends the set to B.  Then A's
// copy is damaged while A is down, and A heals it from B: A's activity
// links to B (GrpReplication 3), B's healing send streams what A names,
// and A commits only whole, verified files.  The set then restores from A
// to the source tree's bytes.
//
// The cases: a damage catalogue healed by the self-healing and then by the
// daily administration; A killed while a healed file is half written; the
// healer's pace (one large file: A's writing thread is held in a ptrace
// stop while its transport queues B's chunks, so that more than 2000 wait
// and B pauses; let go, A works them off and B goes on).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/runprogram.h"
#include "common/twomembergroup.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace peerhealingprogram_pg {

namespace fs = std::filesystem;

constexpr int64_t kHealFullSpeed = 0x4;      // queue row option: the pass is not paced
constexpr int64_t kHealCompleted = 0x20000;  // queue row option: the last run completed
constexpr int64_t kHealRunning = 0x40000;    // queue row option: an activity holds the row

class PeerHealingProgram : public CTwoMemberGroupTest {
protected:
    PeerHealingProgram() : CTwoMemberGroupTest("qvpeerheal_", SGroupClient{541, 641, 5, "PH-CLIENT", "PHACC", "Healed"})
    {
    }

    void SetUp() override
    {
        // The scheduler's passes come every two seconds instead of every minute.
        setenv("QV_TEST_SCHEDULE_PASS_SECONDS", "2", 1);
        CTwoMemberGroupTest::SetUp();
    }
    void TearDown() override
    {
        CTwoMemberGroupTest::TearDown();
        unsetenv("QV_TEST_SCHEDULE_PASS_SECONDS");
    }

    // Both servers up, the tree backed up to A twice and the set sent to B;
    // the tree's bookkeeping in m_pTree.
    void BackUpAndReplicate(const backupclient::STreeShape& shape)
    {
        StartServer(m_A, kGroupAddressA);
        ASSERT_FALSE(HasFatalFailure());
        StartServer(m_B, kGroupAddressB);
        ASSERT_FALSE(HasFatalFailure());
        std::string sWhy;
        m_sTree = Path("tree");
        ASSERT_TRUE(backupclient::MakeTree(m_sTree, shape, sWhy)) << sWhy;
        m_pTree = std::make_unique<backupclient::CTreeBackup>(m_sTree, Path("client-cache"), PatternKey(0x3C, 29),
                                                              backupclient::kCodeZlib);
        // Two small files become library entries (of the client, of the
        // account).
        for (const backupclient::STreeEntry& e : backupclient::ScanTree(m_sTree))
            if (!e.bDirectory && e.nSize > 0 && e.nSize < 6000 && m_LibraryScopes.size() < 2)
                m_LibraryScopes[e.sPath] =
                    m_LibraryScopes.empty() ? backupclient::kFileLibraryClient : backupclient::kFileLibraryAccount;
        std::array<unsigned char, 32> accountKey{};
        for (size_t i = 0; i < accountKey.size(); ++i)
            accountKey[i] = static_cast<unsigned char>(0x4B ^ (i * 41));
        m_pTree->SetLibraryRequests(
            [&](const std::string& sPath) -> int64_t {
                const auto found = m_LibraryScopes.find(sPath);
                return found != m_LibraryScopes.end() ? found->second : 0;
            },
            accountKey);
        const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
        backupclient::SRunResult first;
        Backup(*m_pTree, nFirst, first);
        ASSERT_FALSE(HasFatalFailure());
        backupclient::STreeChange change;
        ASSERT_TRUE(backupclient::ChangeTree(m_sTree, 2, change, sWhy)) << sWhy;
        backupclient::SRunResult second;
        Backup(*m_pTree, nFirst + 1800, second);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitUntil([&] { return m_A.Db().Query("SELECT count(*) FROM lib_files") == "2\n"; }, 60s))
            << m_A.Log();

        const CApiError sent = SendSetBack();
        ASSERT_EQ(sent.m_nNumber, 0) << sent.m_sText << m_A.Log();
        ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_A, kSendSessionType, true) >= 1; }, 150s))
            << m_A.Log() << m_B.Log();
        ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_B, kRecvSessionType, true) >= 1; }, 60s)) << m_B.Log();
        ASSERT_EQ(m_A.Db().Query("SELECT status FROM connection_log WHERE session_type = 47"), "0\n") << m_A.Log();
        GroupConnectionPool().Clear();
        m_sRootA = SetRoot(m_A);
        m_sRootB = SetRoot(m_B);
        ASSERT_FALSE(m_sRootA.empty());
        ASSERT_FALSE(m_sRootB.empty()) << m_B.Log();
        ASSERT_EQ(StoredGenerations(m_sRootA), StoredGenerations(m_sRootB));
    }

    // A's self-healing queued for the set (block checks on), run once after
    // A's next start.
    void QueueSelfHealing()
    {
        CServerDatabase& db = m_A.Db();
        const std::string sSet = std::to_string(m_Client.nBox) + ", " + std::to_string(m_Client.nSet);
        ASSERT_TRUE(db.Exec("DELETE FROM qv_config WHERE cfg_id IN (3, 52)") &&
                    db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (3, '1'), (52, '2')") &&
                    db.Exec("DELETE FROM qvset_healing") &&
                    db.Exec("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options) "
                            "VALUES (" + sSet + ", 0, 0, " + std::to_string(kHealFullSpeed) + ")") &&
                    db.Exec("DELETE FROM schedule_details WHERE detail_id = 51") &&
                    db.Exec("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, "
                            "type_para, from_time, end_time, end_after, para1, para2, para3, "
                            "allow_speed_control) VALUES (1, 51, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0)"));
    }
    // Starts A and waits until its healing completed the set's queue row.
    void RunSelfHealing()
    {
        StartServer(m_A, kGroupAddressA);
        ASSERT_FALSE(HasFatalFailure());
        WaitForSelfHealing();
    }
    // Waits until A's running healing completed the set's queue row.
    void WaitForSelfHealing()
    {
        const std::string sDone = "SELECT (options & " + std::to_string(kHealCompleted | kHealRunning) + ") = " +
                                  std::to_string(kHealCompleted) +
                                  " AND healing_end > 0 FROM qvset_healing WHERE box_id = " +
                                  std::to_string(m_Client.nBox);
        ASSERT_TRUE(WaitUntil([&] { return m_A.Db().Query(sDone) == "t\n"; }, 120s))
            << m_A.Db().Query("SELECT options, errors, warnings, fixed, description FROM qvset_healing") << m_A.Log()
            << m_B.Log();
    }

    // A's daily administration of the client (a full scan), run once after
    // A's next start; returns once it completed.
    void RunDailyAdministration()
    {
        CServerDatabase& db = m_A.Db();
        ASSERT_TRUE(db.Exec("UPDATE qvbox SET last_sysadm = 0, scan_flag = 0") &&
                    db.Exec("DELETE FROM schedule_details WHERE detail_id = 52") &&
                    db.Exec("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, "
                            "type_para, from_time, end_time, end_after, para1, para2, para3, "
                            "allow_speed_control) VALUES (2, 52, 4, 0, 0, 0, 0, 0, 65, 0, 0, 0)"));
        StartServer(m_A, kGroupAddressA);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitUntil(
            [&] {
                return db.Query("SELECT last_sysadm > 0 FROM qvbox WHERE box_id = " + std::to_string(m_Client.nBox)) ==
                       "t\n";
            },
            120s))
            << m_A.Log() << m_B.Log();
    }

    // The library files of the client's account on the server (its
    // account's and its own levels).
    std::vector<std::string> LibraryFiles(SGroupServer& server)
    {
        std::vector<std::string> files;
        std::error_code ec;
        const std::string sAccount = "/" + std::to_string(m_Client.nAccount) + "/";
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(server.pInstall->BackupRoot(), ec)) {
            const std::string sPath = e.path().string();
            if (e.is_regular_file() && sPath.find("/trash/") == std::string::npos &&
                (sPath.find(sAccount + "acc/") != std::string::npos ||
                 sPath.find(sAccount + std::to_string(m_Client.nBox) + "/cln/") != std::string::npos))
                files.push_back(sPath);
        }
        return files;
    }

    // A generation of the set (application 1) as the event log names it,
    // and where it lies on the server.
    std::string LogicalPath(int64_t nDirectory, int64_t nFile, int64_t nGeneration) const
    {
        std::string sFile;
        g_sPathManager.GetSetPath(sFile, m_Client.nAccount, m_Client.nBox, m_Client.nSet, 1, nDirectory, nFile,
                                  nGeneration);
        return sFile;
    }
    std::string StoredPath(SGroupServer& server, int64_t nDirectory, int64_t nFile, int64_t nGeneration)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, m_Client.nAccount, m_Client.nBox, m_Client.nSet);
        const std::string sRoot = SetRoot(server);
        while (!sSet.empty() && sSet.back() == '/')
            sSet.pop_back();
        return sRoot.substr(0, sRoot.size() - sSet.size()) + LogicalPath(nDirectory, nFile, nGeneration);
    }
    // The generations the server's event log says came back from a partner.
    static std::set<std::string> Recovered(SGroupServer& server)
    {
        std::set<std::string> paths;
        std::istringstream rows(server.Db().Query("SELECT ev_text FROM event_log WHERE error = " +
                                                  std::to_string(KeyNumber("QVERR_HEALING_REPLIC_FILE_RECOVERED"))));
        std::string sLine;
        while (std::getline(rows, sLine)) {
            const size_t nOpen = sLine.rfind('(');
            if (nOpen != std::string::npos && sLine.back() == ')')
                paths.insert(sLine.substr(nOpen + 1, sLine.size() - nOpen - 2));
        }
        return paths;
    }

    // The stored files of the set on A, by their paths below its folder.
    std::map<std::string, Bytes> StoredOnA() { return ReadTree(m_sRootA); }

    // The set restored from the server equals the source tree.
    void ExpectRestoresToTheTree(SGroupServer& server, const std::string& sName)
    {
        const std::string sRestored = Path(sName);
        Restore(server, backupclient::CurrentState(*m_pTree), m_pTree->Keys(), sRestored);
        ASSERT_FALSE(HasFatalFailure());
        std::string sDiff;
        EXPECT_TRUE(RunProgram({"diff", "-r", m_sTree, sRestored}, "", sDiff)) << sDiff.substr(0, 4000);
        EXPECT_EQ(sDiff, "");
    }

    std::string Events(SGroupServer& server)
    {
        return "\nevents of " + server.sDir + ":\n" +
               server.Db().Query("SELECT type, error, ev_text, ex_text FROM event_log ORDER BY ev_id");
    }

    std::string m_sTree;
    std::unique_ptr<backupclient::CTreeBackup> m_pTree;
    std::map<std::string, int64_t> m_LibraryScopes;
    std::string m_sRootA;
    std::string m_sRootB;
};

}  // namespace peerhealingprogram_pg

using namespace peerhealingprogram_pg;

TEST_F(PeerHealingProgram, ADamagedCopyIsHealedFromThePartnerAndRestoresByteForByte)
{
    backupclient::STreeShape shape;
    shape.nSmallFiles = 40;
    shape.nLargeFiles = 4;
    shape.nLargeBytes = 2u << 20;
    shape.nEmptyFiles = 2;
    shape.nDepth = 3;
    BackUpAndReplicate(shape);
    ASSERT_FALSE(HasFatalFailure());
    StopServer(m_A, SIGTERM);
    ASSERT_FALSE(HasFatalFailure());

    // The large files: each a master and a delta on it.
    std::vector<backupclient::SSentFile> large;
    for (const auto& [sPath, sent] : m_pTree->Files())
        if (sent.nSize > (1u << 20) && sent.generations.size() >= 2)
            large.push_back(sent);
    ASSERT_EQ(large.size(), 4u);
    const auto genPath = [&](const backupclient::SSentFile& f, int64_t g) {
        return StoredPath(m_A, f.nDirectoryId, f.nFileId, g);
    };
    using deltachain::Corruption;
    std::string sWhy;
    const struct {
        const backupclient::SSentFile& file;
        int64_t nGeneration;
        Corruption eKind;
    } damage[] = {
        {large[0], large[0].generations[1], Corruption::MissingFile},  // a lost generation
        {large[1], large[1].generations[1], Corruption::Truncate},
        {large[2], large[2].generations[0], Corruption::FlippedByte},
        {large[3], large[3].generations[0], Corruption::MissingFile},  // the base of a delta
    };
    for (const auto& d : damage)
        ASSERT_TRUE(deltachain::CorruptStoredFile(genPath(d.file, d.nGeneration), d.eKind, sWhy)) << sWhy;
    QueueSelfHealing();
    RunSelfHealing();
    ASSERT_FALSE(HasFatalFailure());
    // Each damaged generation came back from B, and A holds what B holds.
    std::set<std::string> expected;
    for (const auto& d : damage)
        expected.insert(LogicalPath(d.file.nDirectoryId, d.file.nFileId, d.nGeneration));
    EXPECT_EQ(Recovered(m_A), expected) << Events(m_A);
    EXPECT_EQ(StoredGenerations(m_sRootA), StoredGenerations(m_sRootB));
    ExpectRestoresToTheTree(m_A, "restored");
    ASSERT_FALSE(HasFatalFailure());

    // The daily administration: the library files lost (the two links to
    // them go and come back), a master cut short.
    StopServer(m_A, SIGTERM);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> libraryFiles = LibraryFiles(m_A);
    ASSERT_GE(libraryFiles.size(), 2u);
    for (const std::string& sPath : libraryFiles)
        ASSERT_TRUE(deltachain::CorruptStoredFile(sPath, Corruption::MissingFile, sWhy)) << sWhy;
    ASSERT_TRUE(deltachain::CorruptStoredFile(genPath(large[0], large[0].generations[0]), Corruption::Truncate, sWhy))
        << sWhy;
    ASSERT_TRUE(m_A.Db().Exec("DELETE FROM event_log"));
    RunDailyAdministration();
    ASSERT_FALSE(HasFatalFailure());
    expected = {LogicalPath(large[0].nDirectoryId, large[0].nFileId, large[0].generations[0])};
    for (const auto& [sPath, nScope] : m_LibraryScopes) {
        const backupclient::SSentFile& sent = m_pTree->Files().at(sPath);
        expected.insert(LogicalPath(sent.nDirectoryId, sent.nFileId, sent.generations.back()));
    }
    EXPECT_EQ(Recovered(m_A), expected) << Events(m_A) << Events(m_B);
    ExpectRestoresToTheTree(m_A, "restored-again");
}

// A's copy of a large master is lost (the delta on it still names it); A
// is killed (SIGKILL, the whole server) while the copy B streams back is
// half written: the generation is not in A's set, not even in part (what
// the kill left lies in the location's temporary folder, which a start
// clears once it is a day old); the next run, after A's restart, heals it
// and the set restores.
TEST_F(PeerHealingProgram, AKillInTheMiddleOfAHealedFileLeavesNoPartOfItAndTheNextRunHealsIt)
{
    backupclient::STreeShape shape;
    shape.nSmallFiles = 8;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 24u << 20;
    shape.nEmptyFiles = 1;
    shape.nDepth = 2;
    BackUpAndReplicate(shape);
    ASSERT_FALSE(HasFatalFailure());
    StopServer(m_A, SIGTERM);
    ASSERT_FALSE(HasFatalFailure());
    const backupclient::SSentFile* pLarge = nullptr;
    for (const auto& [sPath, sent] : m_pTree->Files())
        if (sent.nSize > (16u << 20))
            pLarge = &sent;
    ASSERT_NE(pLarge, nullptr);
    ASSERT_GE(pLarge->generations.size(), 2u);
    const int64_t nMaster = pLarge->generations.front();
    const std::string sMaster = StoredPath(m_A, pLarge->nDirectoryId, pLarge->nFileId, nMaster);
    const uintmax_t nWhole = fs::file_size(sMaster);
    std::string sWhy;
    ASSERT_TRUE(deltachain::CorruptStoredFile(sMaster, deltachain::Corruption::MissingFile, sWhy)) << sWhy;
    const std::set<std::string> before = StoredGenerations(m_sRootA);

    // The run, killed once part of the copy lies in a temporary file of A's
    // location.
    QueueSelfHealing();
    StartServer(m_A, kGroupAddressA);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sTemp = m_sRootA.substr(0, m_sRootA.find("/data/")) + "/tmp";
    const auto halfWritten = [&] {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sTemp, ec))
            if (e.is_regular_file(ec) && e.file_size(ec) > 0 && e.file_size(ec) < nWhole)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(halfWritten, 120s)) << m_A.Log() << m_B.Log();
    StopServer(m_A, SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(fs::exists(sMaster)) << "a part of the copy is in the set";
    EXPECT_EQ(StoredGenerations(m_sRootA), before);
    EXPECT_EQ(Recovered(m_A), std::set<std::string>());

    // A's restart: the next run heals the generation whole.
    GroupConnectionPool().Clear();
    QueueSelfHealing();
    RunSelfHealing();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Recovered(m_A),
              std::set<std::string>{LogicalPath(pLarge->nDirectoryId, pLarge->nFileId, nMaster)})
        << Events(m_A);
    ASSERT_TRUE(fs::exists(sMaster));
    EXPECT_EQ(fs::file_size(sMaster), nWhole);
    ExpectRestoresToTheTree(m_A, "restored");
}

namespace peerhealingprogram_pg {

// A thread's read or written bytes so far (/proc's rchar, wchar); -1 when
// it is gone.
int64_t TaskBytes(pid_t nPid, pid_t nTask, const char* pszField)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/task/" + std::to_string(nTask) + "/io");
    std::string sName;
    int64_t nValue = 0;
    while (in >> sName >> nValue)
        if (sName == std::string(pszField) + ":")
            return nValue;
    return -1;
}
// Every thread of the run's processes: (process, thread).
std::vector<std::pair<pid_t, pid_t>> RunTasks(pid_t nGroup)
{
    std::vector<std::pair<pid_t, pid_t>> tasks;
    for (pid_t nPid : LiveGroupMembers(nGroup)) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(nPid) + "/task", ec))
            tasks.emplace_back(nPid, static_cast<pid_t>(std::stol(e.path().filename().string())));
    }
    return tasks;
}
// The bytes every thread of the run read so far.
int64_t RunReadBytes(pid_t nGroup)
{
    int64_t n = 0;
    for (const auto& [nPid, nTask] : RunTasks(nGroup))
        n += std::max<int64_t>(TaskBytes(nPid, nTask, "rchar"), 0);
    return n;
}

// One thread of another process held in a ptrace stop (the rest of its
// process runs on) until Release or the end.
class CHeldThread {
public:
    // False (errno kept) when the thread cannot be held here.
    bool Hold(pid_t nTask)
    {
        if (ptrace(PTRACE_SEIZE, nTask, nullptr, nullptr) != 0)
            return false;
        m_nTask = nTask;
        if (ptrace(PTRACE_INTERRUPT, nTask, nullptr, nullptr) != 0)
            return false;
        int nStatus = 0;
        return waitpid(nTask, &nStatus, __WALL) == nTask;
    }
    void Release()
    {
        if (m_nTask > 0)
            ptrace(PTRACE_DETACH, m_nTask, nullptr, nullptr);
        m_nTask = 0;
    }
    ~CHeldThread() { Release(); }

private:
    pid_t m_nTask = 0;
};

}  // namespace peerhealingprogram_pg

// The healer's pace: A's thread that writes the healed file is held while
// A's transport goes on queuing what B streams.  Once more than 2000
// chunks wait at A, A pauses B (FileQueue 0): B's reading stalls, short of
// the whole file and past 2000 chunks of it.  Let go, A works the queue
// off, lets B go on at 500 or fewer waiting (FileQueue 1), and the file
// arrives whole.
TEST_F(PeerHealingProgram, ManyChunksQueuedAtTheHealerPauseThePartnerAndFewerLetItGoOn)
{
    backupclient::STreeShape shape;
    shape.nSmallFiles = 4;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 120u << 20;
    shape.nEmptyFiles = 0;
    shape.nDepth = 1;
    BackUpAndReplicate(shape);
    ASSERT_FALSE(HasFatalFailure());
    StopServer(m_A, SIGTERM);
    ASSERT_FALSE(HasFatalFailure());
    const backupclient::SSentFile* pLarge = nullptr;
    for (const auto& [sPath, sent] : m_pTree->Files())
        if (sent.nSize > (100u << 20))
            pLarge = &sent;
    ASSERT_NE(pLarge, nullptr);
    const int64_t nMaster = pLarge->generations.front();
    const std::string sMaster = StoredPath(m_A, pLarge->nDirectoryId, pLarge->nFileId, nMaster);
    const int64_t nWhole = static_cast<int64_t>(fs::file_size(sMaster));
    constexpr int64_t kChunk = 32800;
    ASSERT_GT(nWhole, 2400 * kChunk);
    std::string sWhy;
    ASSERT_TRUE(deltachain::CorruptStoredFile(sMaster, deltachain::Corruption::MissingFile, sWhy)) << sWhy;

    QueueSelfHealing();
    const int64_t nReadByB = RunReadBytes(m_B.pRun->Pid());
    StartServer(m_A, kGroupAddressA);
    ASSERT_FALSE(HasFatalFailure());
    // The thread of A that writes: the one whose written bytes grow most
    // once the copy's temporary file is there.
    const std::string sTemp = m_sRootA.substr(0, m_sRootA.find("/data/")) + "/tmp";
    const auto tempBytes = [&] {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sTemp, ec))
            if (e.is_regular_file(ec) && e.file_size(ec) > 0)
                return static_cast<int64_t>(e.file_size(ec));
        return int64_t{0};
    };
    ASSERT_TRUE(WaitUntil([&] { return tempBytes() > 0; }, 120s)) << m_A.Log() << m_B.Log();
    std::map<pid_t, int64_t> written;
    for (const auto& [nPid, nTask] : RunTasks(m_A.pRun->Pid()))
        written[nTask] = TaskBytes(nPid, nTask, "wchar");
    std::this_thread::sleep_for(50ms);
    pid_t nWriter = 0;
    int64_t nMost = 0;
    for (const auto& [nPid, nTask] : RunTasks(m_A.pRun->Pid())) {
        const int64_t nGrowth = TaskBytes(nPid, nTask, "wchar") - written[nTask];
        if (written.count(nTask) != 0 && nGrowth > nMost) {
            nMost = nGrowth;
            nWriter = nTask;
        }
    }
    ASSERT_GT(nMost, kChunk) << "no thread of A writes the copy";
    CHeldThread held;
    if (!held.Hold(nWriter))
        GTEST_SKIP() << "a thread of another process cannot be held here: " << std::strerror(errno);

    // B stalls: its reading stays put for a second, with more than 2000
    // chunks beyond what A wrote.  A stall short of that (B or A merely
    // starved of the processor on a loaded machine) is waited out; a pause
    // that came too early never gets there and the wait fails.
    int64_t nLast = -1;
    auto tChanged = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const int64_t nNow = RunReadBytes(m_B.pRun->Pid());
            const auto tNow = std::chrono::steady_clock::now();
            if (nNow != nLast) {
                nLast = nNow;
                tChanged = tNow;
            }
            return tNow - tChanged >= 1s && nNow - nReadByB - tempBytes() > 2000 * kChunk;
        },
        60s))
        << "B did not stop sending past 2000 waiting chunks";
    const int64_t nSentAtPause = nLast - nReadByB;
    const int64_t nHeldAt = tempBytes();
    // What B read beyond what A wrote waits at A: more than 2000 chunks.
    EXPECT_LT(nSentAtPause, nWhole) << "B sent the whole file to a healer that took nothing";
    EXPECT_GT(nSentAtPause - nHeldAt, 2000 * kChunk) << "B paused before 2000 chunks waited";
    held.Release();
    // B goes on as soon as A has worked the queue down (its own hold would
    // last 120 seconds).
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::error_code ec;
            return static_cast<int64_t>(fs::file_size(sMaster, ec)) == nWhole;
        },
        60s))
        << "B did not go on before its hold ran out" << m_A.Log() << m_B.Log();

    WaitForSelfHealing();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Recovered(m_A), std::set<std::string>{LogicalPath(pLarge->nDirectoryId, pLarge->nFileId, nMaster)})
        << Events(m_A);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(sMaster)), nWhole);
    ExpectRestoresToTheTree(m_A, "restored");
}
