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
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "serverprogramfixture.h"

namespace healingprogram_test {

namespace fs = std::filesystem;
using namespace deltachain;

constexpr int64_t kHpAccount = 1, kHpClient = 20, kHpSet = 7, kHpApp = 1, kHpDir = 6;
constexpr int64_t kHpFullSpeed = 0x4;        // queue row option: the pass is not paced
constexpr int64_t kHpCompleted = 0x20000;    // queue row option: the last run completed
constexpr int64_t kHpRunning = 0x40000;      // queue row option: an activity holds the row
constexpr int64_t kHpTime = 1700000000;

int64_t HpKey(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

Bytes HpFileBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file below the directory, by its path below it.
std::map<std::string, Bytes> HpTree(const std::string& sDir)
{
    std::map<std::string, Bytes> tree;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sDir, ec))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), sDir).string()] = HpFileBytes(e.path().string());
    return tree;
}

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
        g_sPathManager.GetExtendFS()->SetStorageLocations(new extendfs::CStorageLocation(1, m_sRoot + "/"), {});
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
        g_sPathManager.GetExtendFS()->ClearLocations();
        unsetenv("QV_TEST_SCHEDULE_PASS_SECONDS");
    }

    // The description of the set (0, 0), an application (a, 0) or a
    // directory, in the directory's own description file.
    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sName)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kHpAccount, kHpClient, kHpSet, nApplication, nDirectory);
        fs::create_directories(m_sRoot + "/" + sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.syncTime = kHpTime;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    std::string GenPath(int64_t nFile, int64_t nGeneration) const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kHpAccount, kHpClient, kHpSet, kHpApp, kHpDir, nFile, nGeneration);
        return m_sRoot + "/" + s;
    }
    void WriteFile(const std::string& sPath, const Bytes& bytes) const
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

    // Starts the server and waits until its healing has completed the set.
    void RunHealing()
    {
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        const std::string sDone = "SELECT (options & " + std::to_string(kHpCompleted | kHpRunning) + ") = " +
                                  std::to_string(kHpCompleted) + " AND healing_end > 0 FROM qvset_healing "
                                  "WHERE box_id = 20 AND req_id = 7";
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
    std::string Row(const std::string& sColumns)
    {
        return Db().Query("SELECT " + sColumns + " FROM qvset_healing WHERE box_id = 20 AND req_id = 7");
    }
    // How often the key was written to the event log, and the texts.
    size_t Logged(const char* pszKey, std::string* pTexts = nullptr)
    {
        const std::string sRows =
            Db().Query("SELECT ex_text || ' ' || ev_text FROM event_log WHERE error = " +
                       std::to_string(HpKey(pszKey)));
        if (pTexts != nullptr)
            *pTexts = sRows;
        size_t n = 0;
        for (char c : sRows)
            n += c == '\n' ? 1 : 0;
        return n;
    }
    std::string EventLog() { return "event log:\n" + Db().Query("SELECT error, type, ex_text, ev_text FROM event_log"); }

    std::string m_sRoot;
    std::string m_sSetDir;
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
    const std::map<std::string, Bytes> before = HpTree(m_sSetDir);

    RunHealing();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Row("errors, warnings, fixed"), "0|0|0\n") << EventLog();
    EXPECT_EQ(Row("description"), CTranslatedLocalizedString("QVERR_HEALING_SUCCESS").m_sText + "\n");
    StopServer();
    EXPECT_TRUE(HpTree(m_sSetDir) == before) << "a sound set is not touched";
    EXPECT_EQ(SetSizes(), SizesText(CountedBytes(set, g_sPathManager, m_sRoot, false)));
}
