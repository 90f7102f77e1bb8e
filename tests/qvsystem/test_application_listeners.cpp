// The listeners of a run on the loopback: a pause closes the client and
// group ports and keeps them closed, a resume opens them again, and a stop
// while paused still ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/loopback.h"
#include "common/shortwaits.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "serverlistenertest.h"
#include "util/configids.h"
#include "util/config/configfile.h"

namespace {

// The listener threads' step in this test (the server's: 1 s).
constexpr std::chrono::milliseconds kListenerRetry{50};

bool NoService(const char*, int&)
{
    return false;
}

// Whether a plain TCP connection to the port on the loopback is accepted.
bool Connects(int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(nPort);
    const bool bConnected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bConnected;
}

} // namespace

TEST(ApplicationListeners, PauseClosesClientAndGroupPortsUntilResumeAndAStopStillEndsTheRun)
{
    // A stand-alone read-only server with the group listener: the listener
    // threads and no periodic work.
    const int nClientPort = ClosedPort();
    const int nGroupPort = ClosedPort();
    const std::string sFile = "Qv-Client Port : " + std::to_string(nClientPort) +
                              "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                              "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n";
    CConfigFile file;
    file.ParseText(sFile.data(), sFile.size());
    g_Configure.SetServicePortLookup(&NoService);
    CApiError error;
    ASSERT_TRUE(g_Configure.ReadConfigFile(file, error));
    CConfigValueGuard readOnly(configid::kReadOnlyServer, "1");
    CConfigValueGuard group(configid::kGroupReplication, "1");
    CConfigValueGuard groupPort(configid::kGroupPort, std::to_string(nGroupPort));

    // The listener threads look again every 50 ms instead of every second.
    CShortWaits waits{{CQvSystemApplication::s_ListenerRetry, kListenerRetry}};
    CQvSystemApplication application;
    std::atomic<bool> bReturned{false};
    std::thread run([&] {
        application.RunThreads();
        bReturned = true;
    });
    const int ports[] = {nClientPort, nGroupPort};
    for (int nPort : ports)
        ASSERT_TRUE(WaitUntil([&] { return Connects(nPort); }, std::chrono::seconds(10))) << nPort;

    application.PauseListeners();
    EXPECT_TRUE(application.AreListenersPaused());
    for (int nPort : ports) {
        EXPECT_FALSE(Connects(nPort)) << nPort;
    }
    // Many of the threads' steps while paused: still nobody listens.
    std::this_thread::sleep_for(10 * kListenerRetry);
    for (int nPort : ports) {
        EXPECT_FALSE(Connects(nPort)) << "paused listeners do not reopen " << nPort;
    }

    application.ResumeListeners();
    for (int nPort : ports)
        EXPECT_TRUE(WaitUntil([&] { return Connects(nPort); }, std::chrono::seconds(10))) << nPort;

    application.PauseListeners();
    application.SetStopState(kStopStateFinal);
    EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(10)))
        << "a stop while paused ends the listener threads";
    if (!bReturned)
        application.ResumeListeners();
    run.join();
}
