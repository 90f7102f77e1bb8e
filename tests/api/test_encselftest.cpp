// The once-per-process self-test of the encryption module in front of every
// AES cipher and random source: a run that throws is tried again, concurrent
// first users wait for one run, a failed run is logged, and later users
// never run it again.  The spy is a module of its own, so the story does not
// depend on what ran before it in the process.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/dataencryption.h"
#include "api/securerandom.h"
#include "common/capturedlog.h"
#include "enclibraryspy.h"

namespace {

using namespace std::chrono_literals;

TEST(EncSelfTest, RunsOncePerProcessAfterARunThatThrew)
{
    // Whatever ran before in the process (here: the real module's run, as
    // any user of a cipher makes it) leaves the run of another module to
    // come.
    {
        const char* pszError = "<UNKNOWN>";
        EXPECT_TRUE(COmbrixEncClassBase::CheckSelfTest(pszError)) << pszError;
    }
    CEncLibrarySpy spy;
    CCapturedLog log;

    // A run that throws leaves the self-test not done.
    spy.m_SelfTest = [](const char*&) -> bool { throw std::runtime_error("module fault"); };
    const char* pszError = "<UNKNOWN>";
    EXPECT_THROW(COmbrixEncClassBase::CheckSelfTest(pszError), std::runtime_error);
    EXPECT_EQ(spy.m_nSelfTestRuns, 1);

    // Many first users at once: one slow, failing run; everyone else waits
    // for its end before going on.
    static constexpr const char* kFailure = "Known-answer test failed: AES-128";
    std::atomic<bool> bRunFinished{false};
    std::atomic<int> nUsersBeforeTheEnd{0};
    spy.m_SelfTest = [&](const char*& pszText) {
        std::this_thread::sleep_for(100ms);
        pszText = kFailure;
        bRunFinished = true;
        return false;
    };
    spy.m_SelfTestStatus = [&](const char*& pszText) {
        pszText = kFailure;
        return false;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 9; ++i) {
        threads.emplace_back([&, i] {
            if (i % 3 == 0) {
                const char* psz = "<UNKNOWN>";
                EXPECT_FALSE(COmbrixEncClassBase::CheckSelfTest(psz));
                EXPECT_STREQ(psz, kFailure);
            } else if (i % 3 == 1) {
                CAESEncryption aes(16);
            } else {
                CSecureRandom random;
            }
            if (!bRunFinished)
                ++nUsersBeforeTheEnd;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(spy.m_nSelfTestRuns, 2);
    EXPECT_EQ(nUsersBeforeTheEnd, 0);
    EXPECT_EQ(log.Texts(LOG_ERR), std::vector<std::string>{kFailure});

    // Later users, and CheckSelfTest called twice, never run it again; the
    // status still answers the module's failure.
    for (int i = 0; i < 2; ++i) {
        const char* psz = "<UNKNOWN>";
        EXPECT_FALSE(COmbrixEncClassBase::CheckSelfTest(psz));
        EXPECT_STREQ(psz, kFailure);
    }
    CAESEncryption aes(32);
    EXPECT_EQ(spy.m_nSelfTestRuns, 2);
    EXPECT_EQ(log.Texts(LOG_ERR).size(), 1u);
}

} // namespace
