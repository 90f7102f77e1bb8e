// The self-healing in the real server program on the test PostgreSQL: a
// run-once-after-start healing schedule (schedule type 1, category 4, the
// scheduler's passes two seconds apart) starts one healing activity, which
// takes the one queued set of client 20 and heals it; the test waits for
// the set's queue row to be completed and reads the outcome from storage,
// the queue row, the event log and the director's sizes (qvset_size, which
// the server's stop writes).  The set is written by the test below the
// server's storage location: small delta chains of the generator
// (common/deltachain) with damage of each kind, hand-made generations and
// stray names.  The set oracle then says whether every generation that is
// to stay restores to its bytes and nothing it no longer needs is left.
//
// The cases: a sound set; a damage catalogue (its deletions also trapped at
// snmptrapd) and its second run; a second storage location that does not
// answer; a stop and a SIGKILL in the middle of the repairs; copies given back by a replication partner (the
// stand-in peer of common/healingpartner.h); library links; a split by
// name and a merge into the file of the same name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/healingpartner.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "common/trapreceiver.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "serverprogramfixture.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/librarylink.h"
#include "util/configids.h"

namespace healingprogram_test {

namespace fs = std::filesystem;
using namespace deltachain;

constexpr int64_t kHpAccount = 1, kHpClient = 20, kHpSet = 7, kHpApp = 1, kHpDir = 6;
constexpr int64_t kHpFullSpeed = 0x4;        // queue row option: the pass is not paced
constexpr int64_t kHpCompleted = 0x20000;    // queue row option: the last run completed
constexpr int64_t kHpRunning = 0x40000;      // queue row option: an activity holds the row
constexpr int64_t kHpTime = 1700000000;

// The chain options of file nFile of the set's directory: its own name,
// 512-byte blocks, signatures and forward links.
SChainOptions HpChainOptions(int64_t nFile, const std::string& sName)
{
    SChainOptions c;
    c.blockSize = 512;
    c.signatures = true;
    c.redirects = true;
    c.nextLinks = true;
    c.name = sName;
    c.acl = Pattern(64, 101);
    c.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile};
    return c;
}

// A file of nGenerations similar generations, each listed.
SSetFile HpChain(int64_t nFile, int nGenerations, unsigned nSeed)
{
    const SChainOptions c = HpChainOptions(nFile, "file" + std::to_string(nFile) + ".bin");
    const std::vector<Bytes> plain = SimilarGenerations(5000 + static_cast<size_t>(nFile) * 300, nGenerations, 512,
                                                        nSeed);
    SSetFile file;
    file.chain = BuildChain(plain, c);
    for (size_t g = 0; g < plain.size(); ++g)
        file.listed[file.chain.files[g].generation] = plain[g];
    return file;
}

// One full generation of the file (a master that names no delta) with that
// id and backup time, as a chain of its own.
SChainFile HpFull(int64_t nFile, int64_t nGeneration, int64_t nTime, const Bytes& plain)
{
    SChainOptions c = HpChainOptions(nFile, "file" + std::to_string(nFile) + ".bin");
    c.firstGeneration = nGeneration;
    c.firstBackupTime = nTime;
    c.nextLinks = false;
    return BuildChain({plain}, c).files[0];
}

// Sets or clears the directory's immutable flag (only root may); false when
// the file system or the rights refuse.
bool HpSetImmutable(const std::string& sDir, bool bOn)
{
    const int fd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int nFlags = 0;
    bool bDone = ioctl(fd, FS_IOC_GETFLAGS, &nFlags) == 0;
    if (bDone) {
        nFlags = bOn ? (nFlags | FS_IMMUTABLE_FL) : (nFlags & ~FS_IMMUTABLE_FL);
        bDone = ioctl(fd, FS_IOC_SETFLAGS, &nFlags) == 0;
    }
    close(fd);
    return bDone;
}

// Whether a file can be made in the directory.
bool HpTakesWrites(const std::string& sDir)
{
    const std::string sProbe = sDir + "/probe";
    const int fd = open(sProbe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    unlink(sProbe.c_str());
    return true;
}

class HealingProgramTest : public CServerProgramTest {
protected:
    HealingProgramTest() : CServerProgramTest("qvhealingprogram_") {}

    void SetUp() override
    {
        // The scheduler's passes come every two seconds instead of every minute.
        setenv("QV_TEST_SCHEDULE_PASS_SECONDS", "2", 1);
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        // One healing activity per schedule run; the set queued unpaced; the
        // schedule runs once after every start.
        ASSERT_TRUE(Db().Exec("DELETE FROM qv_config WHERE cfg_id = 3") &&
                    Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (3, '1')") &&
                    Db().Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (20, 7, 'Set', 1)") &&
                    Db().Exec("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options) "
                              "VALUES (20, 7, 0, 0, " + std::to_string(kHpFullSpeed) + ")") &&
                    Db().Exec("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, "
                              "type_para, from_time, end_time, end_after, para1, para2, para3, "
                              "allow_speed_control) VALUES (1, 51, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0)"));
        m_sRoot = m_pInstall->BackupRoot();
        fs::create_directories(m_sRoot + "/tmp");
        m_Locations.Use({new extendfs::CStorageLocation(1, m_sRoot + "/")});
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kHpAccount, kHpClient, kHpSet);
        m_sSetDir = m_sRoot + "/" + sSet;
        Describe(0, 0, "Set");
        Describe(kHpApp, 0, "Application");
        Describe(kHpApp, kHpDir, "Documents");
    }

    void TearDown() override
    {
        CServerProgramTest::TearDown();
        if (!m_sFrozen.empty()) {
            HpSetImmutable(m_sFrozen, false);
            chmod(m_sFrozen.c_str(), 0755);
        }
        m_Locations.Clear();
        unsetenv("QV_TEST_SCHEDULE_PASS_SECONDS");
    }

    // The description of the set (0, 0) in its own description file, or of
    // an application (a, 0) or a directory in the set's directory store.
    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sName)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kHpAccount, kHpClient, kHpSet, nApplication, nDirectory);
        fs::create_directories(m_sRoot + "/" + sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.syncTime = kHpTime;
        CApiError error;
        if (nApplication == 0) {
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
            return;
        }
        CDirStore store(kHpAccount, kHpClient, kHpSet, &g_sPathManager);
        ASSERT_TRUE(store.Open(error, CDirStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.PutEntry(static_cast<int32_t>(nApplication), static_cast<int32_t>(nDirectory), desc, error))
            << error.m_sText;
    }

    std::string GenPath(int64_t nFile, int64_t nGeneration) const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile, nGeneration);
        return m_sRoot + "/" + s;
    }
    void Write(const SStoredSet& set)
    {
        std::string sWhy;
        ASSERT_TRUE(WriteSet(set, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    }

    // The director's figures as the stored set counts them, before the start.
    void SeedSizes(const SStoredSet& set)
    {
        const SCountedBytes counted = CountedBytes(set, g_sPathManager, m_sRoot, false);
        m_nSeededProtected = counted.protectedBytes;
        m_nSeededStored = counted.stored;
        const std::string sValues = std::to_string(counted.stored) + ", " + std::to_string(counted.protectedBytes);
        ASSERT_TRUE(Db().Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (20, 7, " +
                              sValues + ")") &&
                    Db().Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, qv_max, prot_max) VALUES (20, " +
                              sValues + ", " + sValues + ")"));
    }
    std::string SetSizes() { return Db().Query("SELECT qv_size, prot_size FROM qvset_size WHERE box_id = 20 AND req_id = 7"); }
    static std::string SizesText(const SCountedBytes& counted)
    {
        return std::to_string(counted.stored) + "|" + std::to_string(counted.protectedBytes) + "\n";
    }

    // Starts the server and waits until its healing has completed the set:
    // the row shows each completed pass, and a pass that fixed something is
    // followed by another, up to five; the run is over after a completed
    // pass that fixed nothing or after the fifth (one history row each).
    void RunHealing()
    {
        if (Db().Query("SELECT count(*) FROM storage_locations") == "0\n")
            SeedLocation();
        const std::string sPasses = "(SELECT count(*) FROM healing_history WHERE box_id = 20 AND req_id = 7)";
        const std::string sPassesBefore = Db().Query("SELECT " + sPasses);
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        const std::string sDone = "SELECT (options & " + std::to_string(kHpCompleted | kHpRunning) + ") = " +
                                  std::to_string(kHpCompleted) + " AND healing_end > 0 AND (fixed = 0 OR " +
                                  sPasses + " - " + sPassesBefore.substr(0, sPassesBefore.find('\n')) +
                                  " >= 5) FROM qvset_healing WHERE box_id = 20 AND req_id = 7";
        ASSERT_TRUE(WaitUntil([&] { return Db().Query(sDone) == "t\n"; }, std::chrono::seconds(120)))
            << Db().Query("SELECT options, errors, warnings, description FROM qvset_healing") << ReadFile(ErrorFile());
    }
    // The queue row made due again for the next start's run.
    void QueueAgain()
    {
        ASSERT_TRUE(Db().Exec("UPDATE qvset_healing SET options = " + std::to_string(kHpFullSpeed) +
                              ", last_try = 0, last_end = 0, healing_end = 0, errors = 0, warnings = 0, fixed = 0 "
                              "WHERE box_id = 20 AND req_id = 7"));
        ASSERT_TRUE(Db().Exec("DELETE FROM event_log"));
    }
    // A second run over the healed set (the queue row first changed by
    // sRowUpdate when given): the row's sColumns read sExpected and nothing
    // on disk changes.
    void ExpectASecondRunChangesNothing(const std::string& sColumns, const std::string& sExpected,
                                        const std::string& sRowUpdate = "")
    {
        const std::map<std::string, Bytes> healed = ReadTree(m_sSetDir);
        QueueAgain();
        if (!sRowUpdate.empty()) {
            ASSERT_TRUE(Db().Exec("UPDATE qvset_healing SET " + sRowUpdate));
        }
        RunHealing();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Row(sColumns), sExpected) << EventLog();
        StopServer();
        EXPECT_EQ(TreeChanges(healed, ReadTree(m_sSetDir)), "");
    }
    std::string Row(const std::string& sColumns)
    {
        return Db().Query("SELECT " + sColumns + " FROM qvset_healing WHERE box_id = 20 AND req_id = 7");
    }
    // How often the key was written to the event log, and the texts.
    size_t Logged(const char* pszKey, std::string* pTexts = nullptr)
    {
        const std::string sRows =
            Db().Query("SELECT ex_text || ' ' || ev_text FROM event_log WHERE error = " +
                       std::to_string(KeyNumber(pszKey)));
        if (pTexts != nullptr)
            *pTexts = sRows;
        size_t n = 0;
        for (char c : sRows)
            n += c == '\n' ? 1 : 0;
        return n;
    }
    std::string EventLog() { return "event log:\n" + Db().Query("SELECT error, type, ex_text, ev_text FROM event_log"); }

    // The (file, generation) pairs of the directory in the set's id cache,
    // after the pairs given were added to it.
    std::set<CBackupIDCacheDirEntry::Pair> CachedPairs(const std::vector<std::pair<int32_t, int32_t>>& add = {})
    {
        std::set<CBackupIDCacheDirEntry::Pair> out;
        CApiError error;
        CDirStore dirs(kHpAccount, kHpClient, kHpSet, &g_sPathManager);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        EXPECT_TRUE(dirs.Open(error, CDirStore::MODE_READ) &&
                    dirs.GetEntry(static_cast<int32_t>(kHpApp), static_cast<int32_t>(kHpDir), desc, error))
            << error.m_sText;
        CBackupIDCache cache(static_cast<int32_t>(kHpAccount), static_cast<int32_t>(kHpClient),
                             static_cast<int32_t>(kHpSet),
                             add.empty() ? CBackupIDCache::MODE_READ : CBackupIDCache::MODE_READ_WRITE,
                             &g_sPathManager);
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        cache.Lookup(static_cast<int32_t>(kHpApp), static_cast<int32_t>(kHpDir), desc.syncTime, pEntry, error);
        if (!pEntry && !add.empty()) {
            pEntry = std::make_shared<CBackupIDCacheDirEntry>();
            pEntry->m_nBackupTime = desc.syncTime;
            pEntry->m_bChanged = true;
        }
        if (!pEntry)
            return out;
        for (const auto& [nFile, nGeneration] : add)
            pEntry->AddEntry(nFile, nGeneration);
        if (!add.empty()) {
            EXPECT_TRUE(cache.Save(static_cast<int32_t>(kHpApp), static_cast<int32_t>(kHpDir), pEntry, error))
                << error.m_sText;
        }
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        return pEntry->m_Pairs;
    }

    std::string m_sRoot;
    std::string m_sSetDir;
    int64_t m_nSeededProtected = 0;
    int64_t m_nSeededStored = 0;
    std::string m_sFrozen;  // a location root made read-only, made writable again at the end
    CLiveLocations m_Locations;
};

} // namespace healingprogram_test

using namespace healingprogram_test;

TEST_F(HealingProgramTest, ASoundSetIsLeftAsItIsAndCountsNoError)
{
    SStoredSet set;
    for (int64_t nFile = 7; nFile <= 9; ++nFile)
        set.files.push_back(HpChain(nFile, 4, static_cast<unsigned>(nFile)));
    Write(set);
    SeedSizes(set);
    ASSERT_TRUE(CheckStoredSet(set, g_sPathManager, m_sRoot).Sound());
    const std::map<std::string, Bytes> before = ReadTree(m_sSetDir);

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Row("errors, warnings, fixed, checked_files"), "0|0|0|12\n") << EventLog();
    EXPECT_EQ(Row("description"), CTranslatedLocalizedString("QVERR_HEALING_SUCCESS").m_sText + "\n");
    StopServer();
    EXPECT_EQ(TreeChanges(before, ReadTree(m_sSetDir)), "") << "a sound set is not touched";
    EXPECT_EQ(SetSizes(), SizesText(CountedBytes(set, g_sPathManager, m_sRoot, false)));
}


// One stored set with a fault of each kind (a sound file beside them as the
// control), one run: each damaged generation goes, the delta that built on
// a removed one is rebuilt into a master first, links that named a removed
// generation are cleared, stray names leave every level; every generation
// left restores; the director's figures fall by exactly what left the
// storage; and a second run finds nothing more to do.
TEST_F(HealingProgramTest, ADamageCatalogueIsHealedInOneRunAndTheSecondRunChangesNothing)
{
    SStoredSet set;
    for (int64_t nFile = 7; nFile <= 12; ++nFile)
        set.files.push_back(HpChain(nFile, 4, static_cast<unsigned>(nFile)));
    // 13: two full generations of one backup time (a session conflict):
    // the lower id goes.  14: a full generation and one whose header is
    // not a stored file's.  15: a full generation and a recycled one that
    // nothing builds on (an orphan).
    const auto addFull = [&](int64_t nFile, std::vector<std::pair<int64_t, int64_t>> gens) {
        SSetFile file;
        file.chain.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile};
        unsigned nSeed = static_cast<unsigned>(nFile) * 10;
        for (const auto& [nGen, nTime] : gens) {
            ++nSeed;
            const Bytes plain = Pattern(3000 + nSeed, nSeed);
            file.chain.files.push_back(HpFull(nFile, nGen, nTime, plain));
            if (nGen > 0)
                file.listed[nGen] = plain;
        }
        set.files.push_back(std::move(file));
    };
    addFull(13, {{1, kHpTime}, {2, kHpTime}});
    addFull(14, {{1, kHpTime}, {2, kHpTime + 86400}});
    addFull(15, {{-5, kHpTime}, {1, kHpTime + 86400}});
    // 16: a delta that records its own backup time as its base's, its
    // previous id right: the time is taken from that base, and it and the
    // delta built on it stay.
    set.files.push_back(HpChain(16, 4, 16));
    set.files.back().chain.Find(3)->previousBackupTime = set.files.back().chain.Find(3)->backupTime;
    Write(set);
    const auto fileOf = [&](int64_t nFile) -> SSetFile& { return set.files[static_cast<size_t>(nFile - 7)]; };
    std::string sWhy;
    ASSERT_TRUE(Corrupt(fileOf(8), 2, Corruption::FlippedByte, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    ASSERT_TRUE(Corrupt(fileOf(9), 3, Corruption::LoopingLink, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    ASSERT_TRUE(Corrupt(fileOf(10), 3, Corruption::BrokenLink, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    ASSERT_TRUE(Corrupt(fileOf(11), 2, Corruption::MissingFile, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    // An index fault: the newest generation's info size points past its end.
    fileOf(12).chain.Find(4)->damage.infoSizePastEnd = true;
    WriteFileBytes(GenPath(12, 4), StoredFileBytes(*fileOf(12).chain.Find(4)));
    // The director counted every generation as it was stored; block
    // checksums are checked (check level 2).
    SeedSizes(set);
    ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (52, '2')"));
    {
        Bytes bad = ReadFileBytes(GenPath(14, 2));
        bad[0] = 'X';
        WriteFileBytes(GenPath(14, 2), bad);
    }
    std::string sApp;
    g_sPathManager.GetSetPath(sApp, kHpAccount, kHpClient, kHpSet, kHpApp);
    std::string sDir;
    g_sPathManager.GetSetPath(sDir, kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir);
    const std::string sDirBelowSet = fs::relative(m_sRoot + "/" + sDir, m_sSetDir).string();
    const std::string sAppBelowSet = fs::relative(m_sRoot + "/" + sApp, m_sSetDir).string();
    const std::string sBucketBelowSet = fs::path(sDirBelowSet).parent_path().string();
    // Stray entries at each level (a directory gets a file in it), by
    // their paths below the set directory.
    const std::vector<std::pair<std::string, bool>> strayPaths = {
        {"abc", true},
        {"stray.txt", false},
        {sAppBelowSet + "/0", true},
        {sAppBelowSet + "/x1", false},
        {sBucketBelowSet + "/16384", true},  // belongs in bucket 2
        {sBucketBelowSet + "/notes", false},
        {sDirBelowSet + "/5", false},
        {sDirBelowSet + "/7.0", false},
        {sDirBelowSet + "/7.3x", false},
        {sDirBelowSet + "/sub", true},
    };
    for (const auto& [sPath, bDirectory] : strayPaths) {
        const std::string sFull = m_sSetDir + "/" + sPath;
        if (bDirectory) {
            fs::create_directories(sFull);
            std::ofstream(sFull + "/7.1") << "stray";
        } else {
            fs::create_directories(fs::path(sFull).parent_path());
            std::ofstream(sFull) << "stray";
        }
    }

    // The deletions' trap (8) goes to a trap receiver where one can run.
    CTrapReceiver receiver({"monitoring"});
    const bool bTraps = CTrapReceiver::SkipReason() == nullptr && receiver.Start();
    if (bTraps) {
        std::ofstream(m_pInstall->ConfigPath(), std::ios::app)
            << "SNMP Trap Port : " << receiver.Port() << "\n";
        ASSERT_TRUE(Db().Exec("INSERT INTO snmp_config (monitor_flag) VALUES (128); INSERT INTO snmp_dest "
                              "(community, destination) VALUES ('" + InstallationStoredSecret("monitoring") +
                              "', '127.0.0.1')"));
    }

    const std::map<std::string, Bytes> before = ReadTree(m_sSetDir);
    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    if (bTraps) {
        EXPECT_TRUE(WaitUntil([&] { return receiver.Summary().find("monitoring:8") != std::string::npos; }))
            << receiver.Log();
    }
    StopServer();  // the event writer drains its queue at the end
    const std::string sLog = EventLog();
    std::string sConflicts;
    EXPECT_EQ(Logged("QVERR_SESSION_CONFLICT", &sConflicts), 1u) << sLog;
    EXPECT_NE(sConflicts.find(GenPath(13, 1).substr(m_sRoot.size() + 1)), std::string::npos) << sConflicts;
    EXPECT_EQ(Logged("QVERR_UNEXPECTED_DIRECTORY"), 3u) << sLog;
    EXPECT_EQ(Logged("QVERR_UNEXPECTED_FILE"), 6u) << sLog;
    EXPECT_EQ(Logged("QVERR_INVALID_DIR_LOCATION"), 1u) << sLog;
    std::string sBaseTimes;
    EXPECT_EQ(Logged("QVERR_DELTA_BASE_TIME_CORRECTED", &sBaseTimes), 1u) << sLog;
    EXPECT_NE(sBaseTimes.find(GenPath(16, 3).substr(m_sRoot.size() + 1)), std::string::npos) << sBaseTimes;
    std::string sLinksRewritten;
    Logged("QVERR_PREVIOUS_ID_UPDATED", &sLinksRewritten);
    EXPECT_NE(sLinksRewritten.find(GenPath(16, 3).substr(m_sRoot.size() + 1)), std::string::npos) << sLog;
    EXPECT_NE(Row("errors"), "0\n");
    StopServer();

    for (const auto& [sPath, bDirectory] : strayPaths)
        EXPECT_FALSE(fs::exists(m_sSetDir + "/" + sPath)) << sPath << " is left";
    // What is to stay.
    for (int64_t g : {2})
        fileOf(8).listed.erase(g);
    for (int64_t g : {2, 3, 4})
        fileOf(11).listed.erase(g);
    fileOf(12).listed.erase(4);
    fileOf(13).listed.erase(1);
    fileOf(14).listed.erase(2);
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text() << sLog;
    // The delta on the flipped block's generation is a master now.
    const SParsedFile rebuilt = ParseStoredFile(ReadFileBytes(GenPath(8, 3)));
    EXPECT_EQ(rebuilt.header.fileFlags & 0xC000u, 0x8000u) << "generation 3 of file 8 was rebuilt";
    // A link to a removed generation is cleared in the header that held
    // it; a loop or a link to nowhere is mended from the chain around it.
    const struct {
        int64_t nFile, nGen, nNext, nPrevious;
    } links[] = {{8, 1, 0, 0}, {9, 3, 4, 2}, {10, 3, 4, 2}, {11, 1, 0, 0}, {12, 3, 0, 2}};
    for (const auto& l : links) {
        const SParsedFile parsed = ParseStoredFile(ReadFileBytes(GenPath(l.nFile, l.nGen)));
        EXPECT_EQ(parsed.header.libraryLinkId, l.nNext) << "file " << l.nFile << " generation " << l.nGen;
        if (l.nPrevious != 0) {
            EXPECT_EQ(parsed.deltaHeader.previousId, l.nPrevious) << "file " << l.nFile << " generation " << l.nGen;
        }
    }
    // The delta that named its own time names its base's now.
    const SParsedFile retimed = ParseStoredFile(ReadFileBytes(GenPath(16, 3)));
    EXPECT_EQ(retimed.deltaHeader.previousBackupTime, fileOf(16).chain.Find(2)->backupTime);
    EXPECT_EQ(retimed.deltaHeader.previousId, 2);
    EXPECT_EQ(retimed.header.libraryLinkId, 4);
    // The stored size falls by every byte that left; the protected size by
    // the stream of each listed generation removed whose header still
    // reads (the index fault's too); the one with no stored file's header
    // tells no stream and counts its stored bytes only.
    SCountedBytes expected = CountedBytes(set, g_sPathManager, m_sRoot, false);
    expected.protectedBytes = m_nSeededProtected;
    const std::map<std::string, Bytes> after = ReadTree(m_sSetDir);
    for (const auto& [sPath, bytes] : before) {
        int64_t nFile = 0, nGen = 0;
        const SParsedFile parsed = ParseStoredFile(bytes);
        if (after.count(sPath) == 0 && extendfs::ParseStoredName(fs::path(sPath).filename().string(), nFile, nGen) &&
            nGen > 0 && parsed.headerLength != 0)
            expected.protectedBytes -= static_cast<int64_t>(parsed.header.streamSize);
    }
    EXPECT_EQ(SetSizes(), SizesText(expected)) << "the director's figures fall by what left the storage";

    // The second run: nothing to do.
    const std::string sSizes = SetSizes();
    ExpectASecondRunChangesNothing("errors, warnings, fixed", "0|0|0\n");
    EXPECT_EQ(SetSizes(), sSizes);
}

// A second storage location that no longer takes writes (its root made
// read-only, for root immutable): the server starts on it, but the mount
// markers of the storage probe cannot be written there.  A delta whose
// base is not found may then have its base on that location: nothing of
// the chain is deleted and the sizes stay.  Once the location answers
// again, the next run removes what cannot be restored.
TEST_F(HealingProgramTest, WhileALocationDoesNotAnswerAMissingBaseDeletesNothing)
{
    SStoredSet set;
    set.files.push_back(HpChain(7, 4, 7));
    Write(set);
    std::string sWhy;
    ASSERT_TRUE(Corrupt(set.files[0], 2, Corruption::MissingFile, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    SeedSizes(set);
    ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (52, '2')"));
    SeedLocation();
    m_sFrozen = Path("loc2");
    fs::create_directories(m_sFrozen);
    ASSERT_TRUE(Db().Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                          "max_files, ext_group_id) VALUES ('" + m_sFrozen + "/', 1099511627776, 1073741824, 0, 0, "
                          "10000000, 0)"));
    // The server writes the location's label at its start: a first start,
    // with the set healed just now (not due again).
    ASSERT_TRUE(Db().Exec("UPDATE qvset_healing SET options = " + std::to_string(kHpFullSpeed | kHpCompleted) +
                          ", last_end = " + std::to_string(time(nullptr))));
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline)) << ReadFile(ErrorFile());
    StopServer();
    QueueAgain();
    ASSERT_TRUE(Db().Exec("UPDATE qvset_size SET qv_size = " + std::to_string(CountedBytes(set, g_sPathManager, m_sRoot, false).stored)));
    chmod(m_sFrozen.c_str(), 0555);
    HpSetImmutable(m_sFrozen, true);
    if (HpTakesWrites(m_sFrozen))
        GTEST_SKIP() << "the location's root cannot be made read-only here";

    const std::map<std::string, Bytes> before = ReadTree(m_sSetDir);
    const std::string sSizes = SetSizes();
    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    const std::string sLog = EventLog();
    EXPECT_EQ(TreeChanges(before, ReadTree(m_sSetDir)).find("removed"), std::string::npos) << sLog;
    EXPECT_EQ(SetSizes(), sSizes);

    EXPECT_NE(sLog.find(std::to_string(KeyNumber("QVERR_FAILED_FIND_ALL_DELTA_BLOCKS"))), std::string::npos) << sLog;
    EXPECT_NE(Row("errors"), "0\n") << "the kept chain is reported";

    // Back in reach: generation 2 is truly gone, 3 and 4 cannot be
    // restored and go.
    HpSetImmutable(m_sFrozen, false);
    chmod(m_sFrozen.c_str(), 0755);
    QueueAgain();
    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    for (int64_t g : {2, 3, 4})
        set.files[0].listed.erase(g);
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

namespace healingprogram_test {

// Only the problems of generations that are to stay: one that should be
// gone may still be there after a stopped or killed run.
std::string HpLostOrWrong(const SSetVerdict& verdict)
{
    std::string s;
    for (const std::string& p : verdict.problems)
        if (p.find("should be gone") == std::string::npos)
            s += p + "\n";
    return s;
}

} // namespace healingprogram_test

// Sixty files, each with a fault that needs a header rewrite (a delta link
// that loops or names a generation that does not exist) or a removal and a
// rewrite (an index fault in the newest generation, whose base's forward
// link is then cleared): a stop in the middle of the run, then a SIGKILL of
// the whole server in the middle of the next one, lose no generation that
// is to stay and leave no header half-written; the run after the restart
// (resuming where the stopped one left off) completes and the set is sound.
TEST_F(HealingProgramTest, AStopAndAKillInTheMiddleOfTheRepairsLoseNothingAndTheNextRunCompletes)
{
    constexpr int64_t kFirst = 7, kFiles = 60;
    SStoredSet set;
    for (int64_t nFile = kFirst; nFile < kFirst + kFiles; ++nFile)
        set.files.push_back(HpChain(nFile, 4, static_cast<unsigned>(nFile)));
    Write(set);
    std::string sWhy;
    for (SSetFile& file : set.files) {
        const int64_t nFile = file.chain.ids[5];
        if (nFile % 3 == 0) {
            ASSERT_TRUE(Corrupt(file, 3, Corruption::LoopingLink, g_sPathManager, m_sRoot, sWhy)) << sWhy;
        } else if (nFile % 3 == 1) {
            ASSERT_TRUE(Corrupt(file, 3, Corruption::BrokenLink, g_sPathManager, m_sRoot, sWhy)) << sWhy;
        } else {
            file.chain.Find(4)->damage.infoSizePastEnd = true;
            WriteFileBytes(GenPath(nFile, 4), StoredFileBytes(*file.chain.Find(4)));
            file.listed.erase(4);
        }
    }
    SeedSizes(set);
    SeedLocation();
    // Block checks run (check level 2): the stop comes while they do.
    ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (52, '2')"));
    // What does not restore because of the damage itself.
    const std::string sDamaged = HpLostOrWrong(CheckStoredSet(set, g_sPathManager, m_sRoot));
    const auto lostSinceStart = [&] {
        std::string sLost, sLine;
        std::istringstream now(HpLostOrWrong(CheckStoredSet(set, g_sPathManager, m_sRoot)));
        while (std::getline(now, sLine))
            if (sDamaged.find(sLine + "\n") == std::string::npos)
                sLost += sLine + "\n";
        return sLost;
    };
    // Stops the server with the signal once the run has changed something
    // in the set; whether the run was still under way then.
    const auto interrupt = [&](int nSignal) {
        const std::map<std::string, Bytes> atStart = ReadTree(m_sSetDir);
        StartServer();
        if (HasFatalFailure())
            return false;
        WaitUntil([&] { return ReadTree(m_sSetDir) != atStart; }, std::chrono::seconds(60));
        StopServer(nSignal);
        const bool bMidway = Db().Query("SELECT options & " + std::to_string(kHpCompleted) + " FROM qvset_healing") ==
                             "0\n";
        QueueAgain();
        return bMidway;
    };
    const bool bStoppedMidway = interrupt(SIGTERM);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lostSinceStart(), "") << "after the stop";
    const bool bKilledMidway = interrupt(SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lostSinceStart(), "") << "after the kill";
    if (!bStoppedMidway || !bKilledMidway)
        std::printf("note: a run ended before it was interrupted (stop %d, kill %d)\n", bStoppedMidway, bKilledMidway);

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text() << EventLog();
    for (int64_t nFile = kFirst; nFile < kFirst + kFiles; ++nFile) {
        const SParsedFile parsed = ParseStoredFile(ReadFileBytes(GenPath(nFile, 3)));
        EXPECT_EQ(parsed.header.libraryLinkId, nFile % 3 == 2 ? 0 : 4) << "file " << nFile;
        EXPECT_EQ(parsed.deltaHeader.previousId, 2) << "file " << nFile;
    }
}

// A replication partner (the stand-in peer on 127.0.0.2) holds good copies:
// a full generation whose header was damaged here is removed at reading,
// asked of the partner, comes back byte for byte and is checked again; a
// delta whose block checksum fails is removed after its dependent was
// rebuilt, asked of the partner and comes back too; a generation the
// partner does not hold stays gone.  Every generation left restores.
TEST_F(HealingProgramTest, LostGenerationsComeBackFromAPartnerAndAreCheckedAgain)
{
    CHealingPartner partner(2);
    ASSERT_TRUE(partner.Start(0));
    const int nGroupPort = partner.Port();
    // This process speaks with the server's group values.
    COverrideSettings settings;
    UsePartnerGroup(settings, nGroupPort);
    std::vector<std::string> statements = PartnerGroupStatements(nGroupPort, 1, 20);
    statements.push_back("DELETE FROM qv_config WHERE cfg_id = 52");
    statements.push_back("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (52, '2')");   // check level 2
    for (const std::string& sStatement : statements)
        ASSERT_TRUE(Db().Exec(sStatement)) << sStatement;

    // 7: a full generation and one whose header is damaged (the partner
    // holds it).  8: a chain whose second generation has a flipped block
    // (the partner holds it).  9: as 7, but the partner does not hold it.
    SStoredSet set;
    for (int64_t nFile : {7, 9}) {
        SSetFile file;
        file.chain.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile};
        for (int64_t nGen : {1, 2}) {
            const Bytes plain = Pattern(3000 + static_cast<size_t>(nFile * 10 + nGen), static_cast<unsigned>(nFile + nGen));
            file.chain.files.push_back(HpFull(nFile, nGen, kHpTime + 86400 * nGen, plain));
            file.listed[nGen] = plain;
        }
        set.files.push_back(std::move(file));
    }
    set.files.insert(set.files.begin() + 1, HpChain(8, 4, 8));
    Write(set);
    const Bytes good7 = ReadFileBytes(GenPath(7, 2)), good8 = ReadFileBytes(GenPath(8, 2));
    partner.Serve({kHpApp, kHpDir, 7, 2}, std::string(good7.begin(), good7.end()));
    partner.Serve({kHpApp, kHpDir, 8, 2}, std::string(good8.begin(), good8.end()));
    std::string sWhy;
    ASSERT_TRUE(Corrupt(set.files[1], 2, Corruption::FlippedByte, g_sPathManager, m_sRoot, sWhy)) << sWhy;
    SeedSizes(set);
    for (int64_t nFile : {7, 9}) {
        Bytes bad = ReadFileBytes(GenPath(nFile, 2));
        bad[0] = 'X';
        WriteFileBytes(GenPath(nFile, 2), bad);
    }
    // 9's second generation is lost for good.
    set.files[2].listed.erase(2);
    const std::set<CBackupIDCacheDirEntry::Pair> cached =
        CachedPairs({{7, 1}, {7, 2}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {9, 1}, {9, 2}});
    ASSERT_EQ(cached.size(), 8u);

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    const std::string sLog = EventLog();
    EXPECT_GE(Logged("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 2u) << sLog;
    const std::vector<CHealingPartner::FileKey> asked = partner.CheckFileAsks();
    for (const CHealingPartner::FileKey& key :
         {CHealingPartner::FileKey{kHpApp, kHpDir, 7, 2}, CHealingPartner::FileKey{kHpApp, kHpDir, 8, 2},
          CHealingPartner::FileKey{kHpApp, kHpDir, 9, 2}})
        EXPECT_NE(std::find(asked.begin(), asked.end(), key), asked.end())
            << std::get<2>(key) << "." << std::get<3>(key) << " was not asked for";
    // The copies came back as the partner holds them (small ones into the
    // directory's file store); the one it does not hold stays gone.
    const auto heldBytes = [&](int64_t nFile, int64_t nGen) {
        if (fs::exists(GenPath(nFile, nGen)))
            return ReadFileBytes(GenPath(nFile, nGen));
        CFileStore store(&g_sPathManager);
        CApiError error;
        std::vector<char> buffer(stores::kMaxDataLength);
        int32_t nLength = -1;
        if (store.Open(kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, error, CFileStore::MODE_READ))
            nLength = store.ReadEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGen), buffer.data(), error);
        return nLength < 0 ? Bytes() : Bytes(buffer.begin(), buffer.begin() + nLength);
    };
    EXPECT_TRUE(heldBytes(7, 2) == good7) << sLog;
    EXPECT_FALSE(heldBytes(8, 2).empty()) << sLog;
    EXPECT_TRUE(heldBytes(9, 2).empty()) << sLog;
    // The block fault found before the copy came back, and the generation
    // no partner holds.
    EXPECT_EQ(Row("errors"), "2\n") << sLog;
    // The id cache lists what is there again and no longer what is lost.
    std::set<CBackupIDCacheDirEntry::Pair> expectedPairs = cached;
    expectedPairs.erase({9, 2});
    EXPECT_EQ(CachedPairs(), expectedPairs);
    // Every generation restores, the copies in the file store too: checked
    // on a copy of the location with the store's entries as files.
    const std::string sCopy = Path("restored");
    fs::copy(m_sRoot, sCopy, fs::copy_options::recursive);
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, error, CFileStore::MODE_READ))
            << error.m_sText;
        std::vector<std::pair<int32_t, int32_t>> entries;
        store.ListEntries(entries);
        for (const auto& [nFile, nGen] : entries)
            WriteFileBytes(sCopy + GenPath(nFile, nGen).substr(m_sRoot.size()), heldBytes(nFile, nGen));
    }
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, sCopy);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text() << sLog;
    // A second run finds nothing more to do and asks the partner nothing.
    const size_t nAsked = partner.CheckFileAsks().size();
    QueueAgain();
    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    EXPECT_EQ(Row("errors, warnings"), "0|0\n") << EventLog();
    EXPECT_EQ(partner.CheckFileAsks().size(), nAsked);
}

namespace healingprogram_test {

constexpr uint64_t kHpLibClient = 0x40000, kHpLibAccount = 0x80000, kHpLibSystem = 0x20000;

// A stored file's header (no cipher, version 23) with the flags and link
// id, a three-character name and nData bytes after it.
Bytes HpHeaderFile(uint64_t nFlags, int64_t nLinkId, uint64_t nFileSize, size_t nData)
{
    extendfs::CDataHeader header = NoCipherHeader(nFileSize);
    header.fileFlags = nFlags;
    header.libraryLinkId = nLinkId;
    header.backupTime = kHpTime;
    return StoredFileOf(header, "lib", Bytes(nData, 'd'), false);
}

} // namespace healingprogram_test

// Library links (checked in the first pass, the queue row asking for it):
// a client's stub whose bits name the client library while the public
// file lies in the system library is pointed there and stays; a stub
// whose public file is only an empty file is removed, its public file
// marked invalid and its library row dropped; the director's sizes fall by
// the removed stub alone; a second run changes nothing.
TEST_F(HealingProgramTest, AMisplacedLibraryLinkIsMendedAndOneToAnEmptyLibraryFileIsRemoved)
{
    constexpr int64_t kMisplacedPub = 700, kEmptyPub = 701;
    SStoredSet set;
    set.files.push_back(HpChain(7, 2, 7));  // a sound neighbour
    for (const auto& [nFile, nPub] : std::vector<std::pair<int64_t, int64_t>>{{16, kMisplacedPub}, {17, kEmptyPub}}) {
        SSetFile stub;
        stub.chain.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile};
        stub.stubs.insert(1);
        WriteFileBytes(GenPath(nFile, 1), HpHeaderFile(kHpLibClient, nPub, 4000, 0));
        set.files.push_back(std::move(stub));
    }
    Write(set);
    const auto libraryFile = [&](uint64_t nLevelBit, int64_t nPub) {
        return m_sRoot + "/" + storeditems::LibraryFilePath(nLevelBit, kHpAccount, kHpClient, nPub);
    };
    WriteFileBytes(libraryFile(kHpLibSystem, kMisplacedPub), HpHeaderFile(0, 0, 4000, 4000));
    WriteFileBytes(libraryFile(kHpLibClient, kEmptyPub), HpHeaderFile(0, 0, 4000, 0));
    ASSERT_TRUE(Db().Exec("INSERT INTO public_files (pub_id, status, pub_date, qv_size) VALUES (700, 1, 5, 4000), "
                          "(701, 1, 5, 4000)") &&
                Db().Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, "
                          "gen_id) VALUES (700, 1, 20, 7, 1, 6, 16, 1), (701, 1, 20, 7, 1, 6, 17, 1)") &&
                Db().Exec("UPDATE qvset_healing SET options = options | 2"));  // check the links
    SeedSizes(set);
    const SCountedBytes emptyStub = CountedBytes(set.files[2], g_sPathManager, m_sRoot, false);

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    // The library's own task drops the row after the run: the server keeps
    // running until it has.
    EXPECT_TRUE(WaitUntil([&] { return Db().Query("SELECT pub_id FROM lib_files ORDER BY pub_id") == "700\n"; },
                          std::chrono::seconds(30)))
        << "the removed stub's library row is dropped: " << Db().Query("SELECT pub_id, file_id FROM lib_files");
    StopServer();  // the event writer drains its queue at the end
    const std::string sLog = EventLog();
    EXPECT_EQ(Logged("QVERR_FIX_LIBLOCATION"), 1u) << sLog;
    EXPECT_EQ(Logged("QVERR_FILE_DELETE_BECAUSE_OF_LINK"), 1u) << sLog;
    EXPECT_EQ(ParseStoredFile(ReadFileBytes(GenPath(16, 1))).header.fileFlags & (kHpLibClient | kHpLibAccount | kHpLibSystem),
              kHpLibSystem)
        << "the stub names the level that holds its file";
    EXPECT_FALSE(fs::exists(GenPath(17, 1)));
    EXPECT_EQ(Db().Query("SELECT pub_id, status FROM public_files ORDER BY pub_id"), "700|1\n701|0\n");
    set.files[2].stubs.clear();
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    SCountedBytes expected = CountedBytes(set, g_sPathManager, m_sRoot, false);
    EXPECT_EQ(expected.stored + emptyStub.stored, m_nSeededStored) << "only the removed stub left the storage";
    expected.protectedBytes = m_nSeededProtected - emptyStub.protectedBytes;
    EXPECT_EQ(SetSizes(), SizesText(expected));

    ExpectASecondRunChangesNothing("errors, warnings", "0|0\n", "options = options | 2");
}

// A file whose newer generations carry another name (one that sorts
// higher): its chain is cut at the change (the first generation of the new
// name becomes a master), the higher name keeps the file id and the older
// generations move to a new file id; each still restores to its bytes.
// A second run changes nothing.
TEST_F(HealingProgramTest, AFileWhoseGenerationsCarryTwoNamesIsSplitAndEveryGenerationRestores)
{
    SStoredSet set;
    set.files.push_back(HpChain(7, 2, 7));
    set.files.push_back(HpChain(20, 4, 20));
    for (int64_t g : {3, 4})
        set.files[1].chain.Find(g)->name = "zeta.bin";
    Write(set);
    SeedSizes(set);
    SeedLocation();

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    const std::string sLog = EventLog();
    // File 20 keeps the generations of the higher name; the others are
    // file 21 now, the next free id.
    SSetFile moved;
    moved.chain.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, 21};
    for (int64_t g : {1, 2}) {
        moved.listed[g] = set.files[1].listed[g];
        set.files[1].listed.erase(g);
    }
    set.files.push_back(moved);
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text() << sLog << TreeChanges({}, ReadTree(m_sSetDir));
    EXPECT_EQ(ParseStoredFile(ReadFileBytes(GenPath(20, 3))).header.fileFlags & 0xC000u, 0x8000u)
        << "the first generation of the new name is a master";

    ExpectASecondRunChangesNothing("errors, warnings", "0|0\n");
}

// A file id that carries the name another file of the directory has: its
// generations move into that file with their ids shifted past the
// target's (1 and 2 become 3 and 4); the source id is gone and every
// generation restores under its new id.
TEST_F(HealingProgramTest, AFileThatRepeatsAnotherFilesNameIsMergedIntoItWithShiftedIds)
{
    SStoredSet set;
    set.files.push_back(HpChain(7, 2, 7));
    SSetFile source;
    source.chain.ids = {kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, 9};
    for (int64_t g : {1, 2}) {
        const Bytes plain = Pattern(2500 + static_cast<size_t>(g), static_cast<unsigned>(90 + g));
        SChainFile full = HpFull(9, g, kHpTime + 86400 * (10 + g), plain);
        full.name = "file7.bin";
        source.chain.files.push_back(full);
        source.listed[g] = plain;
    }
    set.files.push_back(source);
    Write(set);
    SeedSizes(set);
    SeedLocation();

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    StopServer();
    const std::string sLog = EventLog();
    set.files[0].listed[3] = set.files[1].listed[1];
    set.files[0].listed[4] = set.files[1].listed[2];
    set.files[1].listed.clear();
    const SSetVerdict verdict = CheckStoredSet(set, g_sPathManager, m_sRoot);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text() << sLog << TreeChanges({}, ReadTree(m_sSetDir));
    EXPECT_EQ(SetSizes(), SizesText(CountedBytes(set, g_sPathManager, m_sRoot, false)))
        << "a merge moves bytes, it removes none";
}
