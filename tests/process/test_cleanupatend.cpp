// The end of a test program: a connection whose peer closed it at the end of
// a test, and which still waits in the clean-up pool when the tests end, is
// shut down before the program ends.  The leak checker at exit judges this
// test: a manager left in the pool's queue keeps itself and its channel
// alive and is reported.
#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "common/listenertest.h"

namespace {

TEST(CleanupPoolAtProgramEnd, AClientClosedByItsPeerAndStillQueuedIsFreedBeforeTheExit)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    std::weak_ptr<Api_Manager> watch;
    {
        CListenerTestClient client;
        CApiError error;
        ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_EQ(client.KeepAlive().m_nNumber, 0);
        watch = client.Manager();

        // The pool's threads take nothing more, as on a busy machine where
        // they are not scheduled before the tests end.
        g_ManagerCleanup.Stop();
        ASSERT_TRUE(ListenerWaitUntil([] { return g_ManagerCleanup.GetRunningThreads() == 0; }));
        const size_t nQueued = g_ManagerCleanup.GetQueueSize();

        // The listener ends its side; the client's manager thread finds the
        // connection closed and hands the manager to the pool.
        server.Finish();
        ASSERT_TRUE(client.WaitDisconnected());
        ASSERT_TRUE(ListenerWaitUntil([&] { return g_ManagerCleanup.GetQueueSize() == nQueued + 1; }));
    }
    // Only the pool's queue holds the client's manager when the test ends.
    EXPECT_FALSE(watch.expired());
}

}  // namespace
