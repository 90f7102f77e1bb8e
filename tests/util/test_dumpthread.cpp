// The diagnostic dump thread: the dump file's keys and encrypted items, its
// place and mode, refusal to overwrite or follow an existing name, failures
// that are logged without the items, and the run on a thread of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/capturedlog.h"
#include "common/testgate.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/qvdebug.h"
#include "util/files/dumpthread.h"

namespace {

const std::vector<std::string> kItems = {"p@ssw0rd: first item", "line one\nline two",
                                         "third <item> & more"};

// Thread ids seen by the file-change hook.
std::mutex g_HookMutex;
std::vector<std::thread::id> g_HookThreads;

void RecordHookThread()
{
    std::lock_guard<std::mutex> lock(g_HookMutex);
    g_HookThreads.push_back(std::this_thread::get_id());
}

class DumpThreadTest : public ::testing::Test, protected CTestDir {
protected:
    DumpThreadTest() : CTestDir("qvdump_test_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        unsigned char key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(0x30 + i * 7);
        CEncryptedValue::SetStoredSecretsKey(key);
        m_sOldPrivateDir = PlatformGetPrivateDir();
        // Missing on purpose: the dump makes it.
        PlatformSetPrivateDir(PrivateDir());
    }
    void TearDown() override
    {
        PlatformSetPrivateDir(m_sOldPrivateDir);
        CEncryptedValue::ClearStoredSecretsKey();
    }

    std::string PrivateDir() const { return Path("var/log"); }

    // The names in the private directory.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        CDirectoryReader reader;
        reader.ReadAll(PrivateDir().c_str(), names);
        return names;
    }

    // Puts a file (or, with a target, a symbolic link) under every dump name
    // of the next few seconds.
    void OccupyDumpNames(const std::string& sTarget = "")
    {
        std::filesystem::create_directories(PrivateDir());
        const long nNow = static_cast<long>(time(nullptr));
        for (long t = nNow - 1; t <= nNow + 10; ++t) {
            const std::string sPath = PrivateDir() + "/" + CQvDumpThread::FileName(t);
            if (sTarget.empty())
                std::ofstream(sPath) << "keep";
            else
                ASSERT_EQ(symlink(sTarget.c_str(), sPath.c_str()), 0);
        }
    }

    static void ExpectNoItemLogged(CCapturedLog& log)
    {
        for (const auto& line : log.Lines()) {
            for (const std::string& sItem : kItems)
                EXPECT_EQ(line.second.find(sItem), std::string::npos) << line.second;
        }
    }

    std::string m_sOldPrivateDir;
};

// Key and value of every "key : value" line, in file order.
std::vector<std::pair<std::string, std::string>> DumpEntries(const std::string& sText)
{
    std::vector<std::pair<std::string, std::string>> entries;
    size_t nStart = 0;
    while (nStart < sText.size()) {
        const size_t nEnd = sText.find('\n', nStart);
        const std::string sLine = sText.substr(nStart, nEnd - nStart);
        nStart = nEnd == std::string::npos ? sText.size() : nEnd + 1;
        const size_t nColon = sLine.find(" : ");
        if (nColon == std::string::npos)
            continue;
        std::string sKey = sLine.substr(0, nColon);
        sKey.erase(sKey.find_last_not_of(' ') + 1);
        entries.emplace_back(sKey, sLine.substr(nColon + 3));
    }
    return entries;
}

TEST_F(DumpThreadTest, DumpHoldsTheKeysInOrderAndTheItemsEncrypted)
{
    CCapturedLog log;
    const long nBefore = static_cast<long>(time(nullptr));
    CQvDumpThread dump(7, kItems);
    dump.Run();
    const long nAfter = static_cast<long>(time(nullptr));

    const std::string sPath = dump.GetLastPath();
    ASSERT_FALSE(sPath.empty());
    const std::string sName = std::filesystem::path(sPath).filename();
    EXPECT_EQ(std::filesystem::path(sPath).parent_path(), PrivateDir());
    const long nStamp = std::stol(sName.substr(std::string("qvs_dump.").size()));
    EXPECT_EQ(sName, CQvDumpThread::FileName(nStamp));
    EXPECT_GE(nStamp, nBefore);
    EXPECT_LE(nStamp, nAfter);

    struct stat st {};
    ASSERT_EQ(lstat(sPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(PrivateDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string sText = ReadFile(sPath);
    const auto entries = DumpEntries(sText);
    ASSERT_EQ(entries.size(), 5u) << sText;
    EXPECT_EQ(entries[0], std::make_pair(std::string("Dump Items"), std::string("3")));
    EXPECT_EQ(entries[1], std::make_pair(std::string("Dump Type"), std::string("7")));
    for (size_t i = 0; i < kItems.size(); ++i) {
        const auto& entry = entries[2 + i];
        EXPECT_EQ(entry.first, "Item " + std::to_string(i));
        EXPECT_EQ(entry.second.rfind("aes-128-cbc$", 0), 0u) << entry.second;

        CEncryptedValue value(CEncryptedValue::TYPE_AES128);
        CApiError error;
        ASSERT_TRUE(value.SetValue(entry.second.c_str(), true, error)) << error.m_sText;
        std::string sPlain;
        ASSERT_TRUE(value.GetPlainValue(sPlain, false, error)) << error.m_sText;
        EXPECT_EQ(sPlain, kItems[i]);
    }
    // Nothing of the plain items reaches the disk.
    EXPECT_EQ(sText.find("first item"), std::string::npos);
    EXPECT_EQ(sText.find("line one"), std::string::npos);
    EXPECT_EQ(sText.find("<item>"), std::string::npos);
    EXPECT_TRUE(log.Texts(LOG_ERR).empty());
    ExpectNoItemLogged(log);
}

TEST_F(DumpThreadTest, EmptyListGivesTheCountsOnly)
{
    CQvDumpThread dump(0, {});
    dump.Run();
    ASSERT_FALSE(dump.GetLastPath().empty());
    const auto entries = DumpEntries(ReadFile(dump.GetLastPath()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "0");
    EXPECT_EQ(entries[1].second, "0");
}

TEST_F(DumpThreadTest, ExistingFileOrLinkIsNeitherOverwrittenNorFollowed)
{
    const std::string sVictim = Path("victim.txt");
    for (bool bLinks : {false, true}) {
        SCOPED_TRACE(bLinks ? "symbolic links" : "files");
        std::filesystem::remove_all(PrivateDir());
        std::ofstream(sVictim) << "victim";
        OccupyDumpNames(bLinks ? sVictim : "");
        const std::vector<std::string> before = Names();

        CCapturedLog log;
        CQvDumpThread dump(1, kItems);
        dump.Run();

        EXPECT_TRUE(dump.GetLastPath().empty());
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadFile(sVictim), "victim");
        if (!bLinks) {
            for (const std::string& sName : before)
                EXPECT_EQ(ReadFile(PrivateDir() + "/" + sName), "keep");
        }
        const auto errors = log.Texts(LOG_ERR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(PrivateDir() + "/qvs_dump."), std::string::npos) << errors[0];
        ExpectNoItemLogged(log);
    }
}

TEST_F(DumpThreadTest, WithoutTheSecretsKeyNoDumpIsWritten)
{
    CEncryptedValue::ClearStoredSecretsKey();
    CCapturedLog log;
    CQvDumpThread dump(2, kItems);
    dump.Run();
    EXPECT_TRUE(dump.GetLastPath().empty());
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(log.Texts(LOG_ERR).empty());
    ExpectNoItemLogged(log);
}

TEST_F(DumpThreadTest, UnusablePrivateDirectoryIsLogged)
{
    std::ofstream(Path("var")) << "a file where a directory belongs";
    CCapturedLog log;
    CQvDumpThread dump(3, kItems);
    dump.Run();
    EXPECT_TRUE(dump.GetLastPath().empty());
    EXPECT_EQ(log.Texts(LOG_ERR).size(), 1u);
    ExpectNoItemLogged(log);
}

TEST_F(DumpThreadTest, StartRunsOnAnotherThreadAndDestructionWaitsForIt)
{
    {
        std::lock_guard<std::mutex> lock(g_HookMutex);
        g_HookThreads.clear();
    }
    const FSChangeInterceptFunction pOldHook = g_FSChangeIntercept;
    g_FSChangeIntercept = RecordHookThread;
    {
        auto pDump = std::make_unique<CQvDumpThread>(4, kItems);
        pDump->Start();
        pDump->WaitStarted();
        pDump->WaitStarted();  // stays started
    }  // waits until the dump is written
    g_FSChangeIntercept = pOldHook;

    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("qvs_dump.", 0), 0u);
    EXPECT_EQ(DumpEntries(ReadFile(PrivateDir() + "/" + names[0])).size(), 5u);

    std::lock_guard<std::mutex> lock(g_HookMutex);
    ASSERT_FALSE(g_HookThreads.empty());
    for (const std::thread::id& id : g_HookThreads)
        EXPECT_NE(id, std::this_thread::get_id());
}

// Installs a file-change hook that stops the dump's thread at a gate just
// before it creates the file; restores the old hook when it goes.
class CDumpGateHook {
public:
    explicit CDumpGateHook(CTestGate& gate) : m_pOldHook(g_FSChangeIntercept)
    {
        s_pGate = &gate;
        g_FSChangeIntercept = [] { s_pGate->Wait(); };
    }
    ~CDumpGateHook()
    {
        g_FSChangeIntercept = m_pOldHook;
        s_pGate = nullptr;
    }
    CDumpGateHook(const CDumpGateHook&) = delete;
    CDumpGateHook& operator=(const CDumpGateHook&) = delete;

private:
    static inline CTestGate* s_pGate = nullptr;
    FSChangeInterceptFunction m_pOldHook;
};

TEST_F(DumpThreadTest, WaitStartedReturnsWhileTheDumpIsWrittenAndWaitFinishedAfter)
{
    CTestGate gate;
    const CDumpGateHook hook(gate);
    CQvDumpThread dump(5, kItems);
    dump.Start();
    auto started = std::async(std::launch::async, [&dump] { dump.WaitStarted(); });
    auto finished = std::async(std::launch::async, [&dump] { dump.WaitFinished(); });
    const bool bStarted = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!bStarted)
        gate.Open(); // lets the test end
    ASSERT_TRUE(bStarted) << "WaitStarted waited for the dump to be written";

    ASSERT_TRUE(gate.WaitArrived(1));
    EXPECT_TRUE(Names().empty());
    // The running-threads register names the dump's start place.
    std::map<long, std::string> running;
    g_Debug.GetRunningThreads(running);
    EXPECT_TRUE(std::any_of(running.begin(), running.end(), [](const auto& entry) {
        return entry.second.rfind("../../util/cqvdump(66) - ", 0) == 0;
    }));
    EXPECT_TRUE(dump.GetLastPath().empty());
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    gate.Open();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(dump.GetLastPath(), PrivateDir() + "/" + names[0]);
    dump.WaitStarted();  // both stay true
    dump.WaitFinished();
}

}  // namespace
