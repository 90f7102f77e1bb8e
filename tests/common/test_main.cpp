// Entry point of every test program (none links gtest_main): installs the
// message-key translator, the server's resource package with English as the
// language and the server's start-up hooks, as the server does at start-up,
// shortens the wait of an activity's final status line (10 ms instead of a
// second), then runs the tests, stops the handlers of the process's links
// and finishes the process's clean-up pool.
// Ends with status 1 when the package cannot be installed or the pool does
// not finish within the default wait (waituntil.h).
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "api/managercleanup.h"
#include "cleanuppoolend.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keytranslator.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/serverhooks.h"
#include "system/links/commandlink.h"
#include "system/links/nativearchiveconnection.h"
#include "system/links/zekprotocol.h"
#include "system/chain/activity.h"
#include "testlocale.h"
#include "vuv/vuvlink.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    InstallKeyTranslator();
    InstallServerHooks();
    CApiError err;
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) {
        std::fprintf(stderr, "Cannot install the resource package: %s (%ld)\n", err.m_sText.c_str(),
                     static_cast<long>(err.m_nNumber));
        return 1;
    }
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    // An activity's final status line waits a second in the server; here it
    // would make every case that runs an activity to its end a second longer.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(10));
    const int nResult = RUN_ALL_TESTS();
    // The command link's handler is the process's own (the server stops it
    // at the end of its run): its threads go before the pool is finished.
    g_morvaManagerHandler.Stop();
    g_morvaManagerHandler.JoinThreads();
    // So are the handlers of the links to outside servers and to the other
    // members of the group: a link a case closed at its end may still be on
    // its way from the handler's thread to the pool, and would reach it only
    // once the pool has finished (a closed manager then never frees itself).
    for (CManagerHandler* pHandler :
         {&g_NativeArchiveManagerHandler, &g_zekManagerHandler, &g_vuvManagerHandler, &GroupManagerHandler()}) {
        pHandler->Stop();
        pHandler->JoinThreads();
    }
    GroupConnectionPool().Clear();
    // Connections that closed near the end of the tests may still wait in
    // the process's clean-up pool: they are shut down before the program
    // ends, so that the leak checker finds only what a test really left
    // behind, and the pool's threads are gone before the exit waits for them.
    if (!FinishCleanupPool(g_ManagerCleanup)) {
        std::fprintf(stderr, "The clean-up pool did not finish shutting down closed connections\n");
        return 1;
    }
    return nResult;
}
