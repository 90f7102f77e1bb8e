// The ZFS plug-in against a real SSH server: the distribution's sshd with
// the stand-in zfs of common/zfshost/ (datasets as directories), reached
// through the plug-in's function set as the server reaches it.  Skips,
// naming the reason, where sshd cannot start.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/buildpaths.h"
#include "common/tempdir.h"
#include "common/zfstesthost.h"
#include "zfsplugintest.h"

namespace {

using zfsplugintest::Entries;
using zfsplugintest::NasStringList;
using Calls = std::vector<std::vector<std::string>>;

// The settings the plug-in reads, set for a case and put back after it.
class CZfsSettings {
public:
    void Set(const char* pName, const std::string& sValue)
    {
        const char* pOld = getenv(pName);
        m_saved.push_back({pName, pOld != nullptr, pOld != nullptr ? pOld : ""});
        setenv(pName, sValue.c_str(), 1);
    }
    ~CZfsSettings()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->bSet)
                setenv(it->sName.c_str(), it->sValue.c_str(), 1);
            else
                unsetenv(it->sName.c_str());
        }
    }

private:
    struct Saved {
        std::string sName;
        bool bSet;
        std::string sValue;
    };
    std::vector<Saved> m_saved;
};

// One host per login kind, started once for the suite's cases.
class ZfsPluginSsh : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pHost = std::make_unique<CZfsTestHost>(buildpaths::SourceDir());
        if (!s_pHost->Start(true, false))
            s_sSkip = s_pHost->SkipReason();
    }
    static void TearDownTestSuite() { s_pHost.reset(); }

    void SetUp() override
    {
        if (!s_sSkip.empty())
            GTEST_SKIP() << s_sSkip;
        ASSERT_EQ(z.sError, "");
        m_settings.Set("ARRLIB_BSD_ZFS_PORT", std::to_string(Host().Port()));
        m_settings.Set("ARRLIB_BSD_ZFS_KNOWNHOSTS", Host().KnownHostsFile());
        // Each case starts from an empty host with one pool.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Host().Root(), ec))
            std::filesystem::remove_all(entry.path(), ec);
        Host().AddPool("tank");
        m_hConnection = z.StartConnection("127.0.0.1", 0, 0, Host().User().c_str(), Host().Password().c_str(), 0);
        ASSERT_NE(m_hConnection, nullptr) << z.LastError() << "\n" << Host().Log();
        Host().ClearZfsCalls();
    }
    void TearDown() override
    {
        if (m_hConnection != nullptr)
            z.EndConnection(m_hConnection);
    }

    static CZfsTestHost& Host() { return *s_pHost; }
    std::vector<std::string> LastCall() const
    {
        const Calls calls = Host().ZfsCalls();
        return calls.empty() ? std::vector<std::string>() : calls.back();
    }

    const ZfsPlugin& z = LoadedZfsPlugin();
    CZfsSettings m_settings;
    void* m_hConnection = nullptr;
    static std::unique_ptr<CZfsTestHost> s_pHost;
    static std::string s_sSkip;
};
std::unique_ptr<CZfsTestHost> ZfsPluginSsh::s_pHost;
std::string ZfsPluginSsh::s_sSkip;

TEST_F(ZfsPluginSsh, EachOperationReachesZfsWithItsArgumentsUnchanged)
{
    // Names that a shell would split, expand or end a command at.
    const std::string sVol = "tank/a b'c";
    const std::string sSnap = "s;1 $(touch x) `y` \"q\"";
    ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", "a b'c")) << z.LastError();
    EXPECT_EQ(Host().ZfsCalls().front(), (std::vector<std::string>{"create", "-p", sVol}));

    struct Case {
        const char* pName;
        std::function<bool()> call;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"CreateSnapshot", [&] { return z.CreateSnapshot(m_hConnection, sVol.c_str(), sSnap.c_str()); },
         {"snapshot", sVol + "@" + sSnap}},
        {"RollbackSnapshot", [&] { return z.RollbackSnapshot(m_hConnection, sVol.c_str(), sSnap.c_str()); },
         {"rollback", "-r", sVol + "@" + sSnap}},
        {"CloneSnapshot",
         [&] { return z.CloneSnapshot(m_hConnection, sVol.c_str(), sSnap.c_str(), "tank/clone 'x'"); },
         {"clone", "-p", sVol + "@" + sSnap, "tank/clone 'x'"}},
        {"ShareSubVolume", [&] { return z.ShareSubVolume(m_hConnection, "tank", "a b'c"); },
         {"set", "sharenfs=on", sVol}},
        {"UnShareSubVolume", [&] { return z.UnShareSubVolume(m_hConnection, "tank", "a b'c"); },
         {"set", "sharenfs=off", sVol}},
        {"InheritVolume", [&] { return z.InheritVolume(m_hConnection, sVol.c_str(), "quota", "1 G'"); },
         {"set", "quota=1 G'", sVol}},
        {"DeleteSnapshot", [&] { return z.DeleteSnapshot(m_hConnection, sVol.c_str(), sSnap.c_str()); },
         {"destroy", sVol + "@" + sSnap}},
        {"DeleteVolume", [&] { return z.DeleteVolume(m_hConnection, "tank/clone 'x'"); },
         {"destroy", "-r", "tank/clone 'x'"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.pName << ": " << z.LastError();
        EXPECT_EQ(LastCall(), c.expected) << c.pName;
    }
    // InheritVolume's first command, and nothing ran that the names held.
    const Calls calls = Host().ZfsCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"inherit", "-r", "quota", sVol}),
              calls.end());
    EXPECT_FALSE(std::filesystem::exists(Host().AccountHome() + "/x"));   // the name's `touch x`
    EXPECT_FALSE(Host().Exists("tank/clone 'x'"));
}

TEST_F(ZfsPluginSsh, CreateSubVolumeGivesTheNewMountDirectoryTheModeSetting)
{
    ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", "p/q")) << z.LastError();
    struct stat st;
    ASSERT_EQ(stat(Host().MountDir("tank/p/q").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    ASSERT_EQ(stat(Host().MountDir("tank").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // the parent volume is not touched

    m_settings.Set("ARRLIB_BSD_ZFS_MODE", "0750");
    ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", "r")) << z.LastError();
    ASSERT_EQ(stat(Host().MountDir("tank/r").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // A mode setting that is not a mode stops before anything runs.
    Host().ClearZfsCalls();
    m_settings.Set("ARRLIB_BSD_ZFS_MODE", "777; rm -rf ~");
    EXPECT_FALSE(z.CreateSubVolume(m_hConnection, "tank", "s"));
    EXPECT_EQ(z.LastError().rfind("CreateSubVolume failed: ARRLIB_BSD_ZFS_MODE", 0), 0u) << z.LastError();
    EXPECT_TRUE(Host().ZfsCalls().empty());
}

TEST_F(ZfsPluginSsh, ListVolumesTakesEveryLineAndOutputBeyondOneReadBuffer)
{
    ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", "data")) << z.LastError();
    NasStringList list = {0, nullptr};
    ASSERT_TRUE(z.ListVolumes(m_hConnection, &list)) << z.LastError();
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"tank", "tank/data"}));
    z.NAS_String_List_Free(&list);

    // About 40 KiB of names: more than the 16 KiB the channel reads at once.
    std::vector<std::string> expected = {"tank", "tank/data"};
    for (int i = 0; i < 640; ++i) {
        char name[128];
        snprintf(name, sizeof(name), "tank/data/volume-with-a-long-name-number-%05d-padding-padding", i);
        expected.push_back(name);
    }
    std::string sNames;
    for (size_t i = 2; i < expected.size(); ++i)
        sNames += expected[i] + "\n";
    ASSERT_GT(sNames.size(), 32u * 1024);
    Host().WriteFile(".stdout-list", sNames); // printed before the datasets
    list = {0, nullptr};
    ASSERT_TRUE(z.ListVolumes(m_hConnection, &list)) << z.LastError();
    std::vector<std::string> got = Entries(list);
    ASSERT_EQ(got.size(), expected.size());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    z.NAS_String_List_Free(&list);

    // A name that would be cut in its slot fails the list.
    Host().WriteFile(".stdout-list", std::string(1024, 'n') + "\n");
    list = {0, nullptr};
    EXPECT_FALSE(z.ListVolumes(m_hConnection, &list));
    EXPECT_EQ(list.count, 0);
    EXPECT_NE(z.LastError().find("longer than 1023"), std::string::npos) << z.LastError();
}

TEST_F(ZfsPluginSsh, ListSnapshotsKeepsTheVolumeAndTheDatasetsBelowIt)
{
    for (const char* pSub : {"a", "a/b", "ab"})
        ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", pSub)) << z.LastError();
    NasStringList list = {0, nullptr};
    ASSERT_TRUE(z.ListSnapshots(m_hConnection, "tank/a", &list)) << z.LastError();
    EXPECT_EQ(list.count, 0); // nothing yet: true with an empty list
    for (const char* pVol : {"tank/a", "tank/a/b", "tank/ab", "tank"})
        ASSERT_TRUE(z.CreateSnapshot(m_hConnection, pVol, "s1")) << z.LastError();
    // A line of a dataset that only begins like the volume is not taken,
    // even when zfs printed it.
    Host().WriteFile(".stdout-list", "tank/ab@stray\ntank/a\n");
    ASSERT_TRUE(z.ListSnapshots(m_hConnection, "tank/a", &list)) << z.LastError();
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"tank/a@s1", "tank/a/b@s1"}));
    EXPECT_EQ(LastCall(), (std::vector<std::string>{"list", "-t", "snapshot", "-H", "-o", "name", "-r", "tank/a"}));
    z.NAS_String_List_Free(&list);
}

TEST_F(ZfsPluginSsh, AFailingZfsFailsTheOperationWithItsText)
{
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank/none", "s1"));
    EXPECT_EQ(z.LastError(), "CreateSnapshot failed: cannot open 'tank/none': dataset does not exist");
    EXPECT_FALSE(z.DeleteSnapshot(m_hConnection, "tank", "none"));
    EXPECT_EQ(z.LastError(),
              "DeleteSnapshot failed: could not find any snapshots to destroy; check snapshot names.");
    NasStringList list = {0, nullptr};
    EXPECT_FALSE(z.ListSnapshots(m_hConnection, "tank/none", &list));
    EXPECT_EQ(z.LastError(), "ListSnapshots failed: cannot open 'tank/none': dataset does not exist");
    EXPECT_EQ(list.count, 0);

    // Standard error beyond one read buffer, and a failure after output.
    const std::string sLong = std::string(20000, 'e') + "END";
    Host().WriteFile(".fail-list", sLong + "\n");
    EXPECT_FALSE(z.ListVolumes(m_hConnection, &list));
    int32_t nCode = -1;
    char text[32 * 1024];
    z.NAS_GetLastError(nullptr, &nCode, text, sizeof(text));
    EXPECT_EQ(std::string(text), "ListVolumes failed: " + sLong);
    EXPECT_EQ(nCode, 0);

    // Output on standard output with status 0 fails the commands that
    // print nothing when they did their work, with the text of the read's
    // end; the deletions and lists do not look at it.
    Host().WriteFile(".stdout-snapshot", "a warning\n");
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank", "s2"));
    EXPECT_EQ(z.LastError().rfind("CreateSnapshot failed: libssh2_channel_read returned: ", 0), 0u) << z.LastError();
    ASSERT_TRUE(Host().Exists("tank/.zfs/snapshot/s2"));  // the command ran; only its output failed it
    ASSERT_TRUE(z.CreateSubVolume(m_hConnection, "tank", "x")) << z.LastError();
    Host().WriteFile(".stdout-set", "set\n");
    EXPECT_FALSE(z.ShareSubVolume(m_hConnection, "tank", "x"));
    EXPECT_EQ(z.LastError().rfind("ShareSubVolume failed: libssh2_channel_read returned: ", 0), 0u) << z.LastError();
    Host().WriteFile(".stdout-destroy", "destroyed\n");
    EXPECT_TRUE(z.DeleteSnapshot(m_hConnection, "tank", "s2")) << z.LastError();
    // The stand-in never makes a snapshot that misses a file: one its
    // account cannot read fails the snapshot and leaves no copy behind.
    const std::string sLocked = Host().Root() + "/tank/locked";
    ASSERT_EQ(mkdir(sLocked.c_str(), 0700), 0);
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank", "s3"));
    EXPECT_NE(z.LastError().find("cannot copy"), std::string::npos) << z.LastError();
    EXPECT_FALSE(Host().Exists("tank/.zfs/snapshot/s3"));
}

TEST_F(ZfsPluginSsh, NamesThatZfsWouldTakeForOptionsAreRefusedBeforeAnythingRuns)
{
    EXPECT_FALSE(z.DeleteVolume(m_hConnection, "-R"));
    EXPECT_EQ(z.LastError(), "DeleteVolume failed: the volume name '-R' begins with '-'");
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank", ""));
    EXPECT_EQ(z.LastError(), "CreateSnapshot failed: the snapshot name is empty");
    EXPECT_FALSE(z.InheritVolume(m_hConnection, "tank", "-r", "x"));
    EXPECT_TRUE(Host().ZfsCalls().empty());
}

TEST_F(ZfsPluginSsh, TheFreeBsdProbeChoosesTheShareValueAndWhetherMountdIsReloaded)
{
    // Not FreeBSD (the probe prints nothing).
    EXPECT_TRUE(z.ShareVolume(m_hConnection, "tank", "-maproot=0 10.0.0.0/24")) << z.LastError();
    EXPECT_EQ(LastCall(), (std::vector<std::string>{"set", "sharenfs=on", "tank"}));
    EXPECT_TRUE(z.ReloadMountdService(m_hConnection)) << z.LastError();
    EXPECT_EQ(Host().ServiceCalls(), "");

    Host().WriteFile(".uname-o", "FreeBSD\n");
    EXPECT_TRUE(z.ShareVolume(m_hConnection, "tank", "")) << z.LastError();
    EXPECT_EQ(LastCall(), (std::vector<std::string>{"set", "sharenfs=-alldirs", "tank"}));
    EXPECT_TRUE(z.ShareVolume(m_hConnection, "tank", "10.0.0.0/24 'x'")) << z.LastError();
    EXPECT_EQ(LastCall(), (std::vector<std::string>{"set", "sharenfs=-alldirs -network 10.0.0.0/24 'x'", "tank"}));
    EXPECT_TRUE(z.ReloadMountdService(m_hConnection)) << z.LastError();
    EXPECT_EQ(Host().ServiceCalls(), "mountd onereload\n");
}

TEST_F(ZfsPluginSsh, ACommandThatDoesNotEndFailsAfterTheTimeOutSetting)
{
    m_settings.Set("ARRLIB_BSD_ZFS_TIMEOUT", "1");
    Host().WriteFile(".sleep-snapshot", "6"); // the stand-in outlives the session by a few seconds
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank", "slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    EXPECT_EQ(z.LastError(), "CreateSnapshot failed: the command did not end within 1 s");
    // The connection is ended with the command: later calls say so.
    EXPECT_FALSE(z.CreateSnapshot(m_hConnection, "tank", "s"));
    EXPECT_EQ(z.LastError(), "CreateSnapshot failed: Connect has not been called yet.");
}

// Logins and host keys: hosts of their own per case.
class ZfsPluginLogin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(z.sError, ""); }
    // A started host, or a skip.
    bool StartHost(CZfsTestHost& host, bool bPassword, bool bKeyboard)
    {
        if (!host.Start(bPassword, bKeyboard))
            return false;
        host.AddPool("tank");
        m_settings.Set("ARRLIB_BSD_ZFS_PORT", std::to_string(host.Port()));
        m_settings.Set("ARRLIB_BSD_ZFS_KNOWNHOSTS", host.KnownHostsFile());
        return true;
    }
    // Connects and lists the volumes; the empty text, or why it failed.
    std::string ConnectAndList(const CZfsTestHost& host, const std::string& sPassword)
    {
        void* h = z.StartConnection("127.0.0.1", 0, 0, host.User().c_str(), sPassword.c_str(), 0);
        if (h == nullptr)
            return z.LastError();
        NasStringList list = {0, nullptr};
        const bool bOk = z.ListVolumes(h, &list);
        std::string sResult = bOk && Entries(list) == std::vector<std::string>{"tank"} ? "" : "list: " + z.LastError();
        z.NAS_String_List_Free(&list);
        z.EndConnection(h);
        return sResult;
    }

    const ZfsPlugin& z = LoadedZfsPlugin();
    CZfsSettings m_settings;
};

TEST_F(ZfsPluginLogin, KeyboardInteractiveAndPasswordLoginsEachLogIn)
{
    CZfsTestHost keyboard(buildpaths::SourceDir());
    if (!StartHost(keyboard, false, true))
        GTEST_SKIP() << keyboard.SkipReason();
    EXPECT_EQ(ConnectAndList(keyboard, keyboard.Password()), "") << keyboard.Log();
    EXPECT_NE(keyboard.Log().find("Accepted keyboard-interactive/pam for qvsshtest"), std::string::npos)
        << keyboard.Log();

    CZfsTestHost password(buildpaths::SourceDir());
    ASSERT_TRUE(StartHost(password, true, false)) << password.SkipReason();
    EXPECT_EQ(ConnectAndList(password, password.Password()), "") << password.Log();
    EXPECT_NE(password.Log().find("Accepted password for qvsshtest"), std::string::npos) << password.Log();
}

TEST_F(ZfsPluginLogin, AWrongPasswordIsRefusedByBothLogins)
{
    CZfsTestHost host(buildpaths::SourceDir());
    if (!StartHost(host, true, true))
        GTEST_SKIP() << host.SkipReason();
    const std::string sError = ConnectAndList(host, "not the password");
    EXPECT_EQ(sError.rfind("StartConnection failed: Authentication by password failed: ", 0), 0u) << sError;
    EXPECT_EQ(host.Log().find("Accepted"), std::string::npos) << host.Log();
}

TEST_F(ZfsPluginLogin, AnUnknownOrChangedHostKeyIsRefusedBeforeAnyLogin)
{
    CZfsTestHost host(buildpaths::SourceDir());
    if (!StartHost(host, true, true))
        GTEST_SKIP() << host.SkipReason();
    struct Case {
        std::string sKnownHosts;
        const char* pExpected;
    };
    const Case cases[] = {{host.ChangedKeyKnownHostsFile(), "has changed"},
                          {host.UnknownHostKnownHostsFile(), "is not in the known hosts file"},
                          {host.HostDir() + "/no-such-file", "cannot be read"}};
    for (const Case& c : cases) {
        m_settings.Set("ARRLIB_BSD_ZFS_KNOWNHOSTS", c.sKnownHosts);
        const std::string sError = ConnectAndList(host, host.Password());
        EXPECT_EQ(sError.rfind("StartConnection failed: Host key verification failed: ", 0), 0u) << sError;
        EXPECT_NE(sError.find(c.pExpected), std::string::npos) << sError;
    }
    // No login was tried: the password never left the plug-in.
    EXPECT_EQ(host.Log().find("for qvsshtest"), std::string::npos) << host.Log();
}

TEST_F(ZfsPluginLogin, ThePasswordNeverReachesTheLog)
{
    CZfsTestHost host(buildpaths::SourceDir());
    if (!StartHost(host, true, false))
        GTEST_SKIP() << host.SkipReason();
    CTestDir dir("qvzfslog_");
    const std::string sLog = dir.Path("zfs.log");
    EXPECT_EQ(RunInChild([&] {
                  setenv("ARRLIB_BSD_ZFS_LOGLEVEL", "DEBUG", 1);
                  setenv("ARRLIB_BSD_ZFS_LOGFILE", sLog.c_str(), 1);
                  if (!z.Initialize())
                      return 1;
                  void* h = z.StartConnection("127.0.0.1", 0, 0, host.User().c_str(), host.Password().c_str(), 0);
                  if (h == nullptr)
                      return 2;
                  NasStringList list = {0, nullptr};
                  const bool bOk = z.ListVolumes(h, &list);
                  z.NAS_String_List_Free(&list);
                  z.DeleteVolume(h, "tank/none");
                  z.EndConnection(h);
                  z.StartConnection("127.0.0.1", 0, 0, host.User().c_str(), "wrong password", 0);
                  return bOk ? 0 : 3;
              }),
              0);
    const std::string sText = ReadFile(sLog);
    EXPECT_NE(sText.find("DEBUG: StartConnection: ip='127.0.0.1', user='qvsshtest'.\n"), std::string::npos) << sText;
    // The command line is shown by the deletions and ListSnapshots only.
    EXPECT_NE(sText.find(": ListVolumes: called.\n"), std::string::npos) << sText;
    EXPECT_EQ(sText.find("ListVolumes: command :"), std::string::npos) << sText;
    EXPECT_NE(sText.find(": DeleteVolume: command :/sbin/zfs destroy -r 'tank/none'\n"), std::string::npos) << sText;
    EXPECT_NE(sText.find(": vList[0]: tank\n"), std::string::npos) << sText;
    EXPECT_NE(sText.find(": EndConnection: handle=@0x"), std::string::npos) << sText;
    EXPECT_EQ(sText.find(host.Password()), std::string::npos);
    EXPECT_EQ(sText.find("wrong password"), std::string::npos);
}

} // namespace
