// Entry point of every test program: installs the server's resource package
// with English as the language and the server's start-up hooks, as the server
// does at start-up, then runs the tests.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "api/managercleanup.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keytranslator.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/serverhooks.h"
#include "testlocale.h"
#include "waituntil.h"

namespace {

// Connections that closed near the end of a test are shut down by the
// process's clean-up pool, whose destructor only drops what is still queued
// (a manager not shut down keeps itself alive).  On a slow machine the pool
// is let finish before the program ends, so that the leak checker finds
// only what a test really left behind.
void WaitForManagerCleanup()
{
    WaitUntil(
        [] {
            const int nRunning = g_ManagerCleanup.GetRunningThreads();
            return nRunning == 0 ||
                   (g_ManagerCleanup.GetQueueSize() == 0 && g_ManagerCleanup.GetIdleThreads() == nRunning);
        },
        std::chrono::seconds(10));
}

}  // namespace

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
    const int nResult = RUN_ALL_TESTS();
    WaitForManagerCleanup();
    return nResult;
}
