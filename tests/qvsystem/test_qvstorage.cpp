// The storage lock: waiters are held while it is locked and released by the
// unlock, and the server's file-system change hook waits on it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/tempdir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvsystem/maintenance/qvstorage.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is not held to have finished its work.
constexpr auto kHeldFor = 200ms;
// The unlock wakes the waiters: they do not wait for their next one-second
// re-test.
constexpr auto kWokenWithin = 900ms;

// Restores the file API's change hook.
class CChangeHookGuard {
public:
    CChangeHookGuard() : m_pSaved(g_FSChangeIntercept) {}
    ~CChangeHookGuard() { g_FSChangeIntercept = m_pSaved; }
    CChangeHookGuard(const CChangeHookGuard&) = delete;
    CChangeHookGuard& operator=(const CChangeHookGuard&) = delete;

private:
    FSChangeInterceptFunction m_pSaved;
};

bool Exists(const std::string& sPath)
{
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0;
}

} // namespace

TEST(QvStorage, UnlockedStorageDoesNotWait)
{
    CQvStorage storage;
    EXPECT_FALSE(storage.IsLocked());
    const auto tStart = std::chrono::steady_clock::now();
    storage.WaitWhileLocked();
    storage.Lock();
    storage.Unlock();
    storage.WaitWhileLocked();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, kHeldFor);
    EXPECT_FALSE(storage.IsLocked());
}

TEST(QvStorage, WaitersAreHeldWhileLockedAndAllWokenByTheUnlock)
{
    CQvStorage storage;
    storage.Lock();
    storage.Lock();  // a second lock changes nothing
    EXPECT_TRUE(storage.IsLocked());
    std::atomic<int> nPassed{0};
    std::thread waiters[3];
    for (std::thread& t : waiters)
        t = std::thread([&] {
            storage.WaitWhileLocked();
            ++nPassed;
        });
    std::this_thread::sleep_for(kHeldFor);
    EXPECT_EQ(nPassed, 0);
    const auto tUnlock = std::chrono::steady_clock::now();
    storage.Unlock();
    EXPECT_TRUE(WaitUntil([&] { return nPassed == 3; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - tUnlock, kWokenWithin);
    for (std::thread& t : waiters)
        t.join();
}

TEST(QvStorage, FileSystemChangesWaitWhileTheStorageIsLocked)
{
    CTestDir dir("qvstorage_test_");
    ASSERT_TRUE(dir.IsCreated());
    CChangeHookGuard guard;
    g_FSChangeIntercept = FSChangeCallback;

    const std::string sNewDir = dir.Path("made/while/locked");
    g_QvStorage.Lock();
    std::atomic<bool> bMade{false};
    std::thread changer([&] {
        CApiError error;
        bMade = platformfs::MakeSureDirExists(sNewDir.c_str(), &error, nullptr);
    });
    std::this_thread::sleep_for(kHeldFor);
    EXPECT_FALSE(Exists(sNewDir));
    g_QvStorage.Unlock();
    changer.join();
    EXPECT_TRUE(bMade);
    EXPECT_TRUE(Exists(sNewDir));
}
