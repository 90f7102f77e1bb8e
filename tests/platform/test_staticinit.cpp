// The platform's settings may be used from the constructors of other static
// objects (the debug trace's global object sets the daemon's output files from
// its constructor): their storage must be ready before any dynamic
// initialisation, and no later initialisation may overwrite what was set.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/qvdebug.h"

namespace {

// What the early object saw right after setting the values.
struct EarlySeen {
    std::string sOutput;
    std::string sError;
    std::string sPrivateDir;
    bool bRan = false;
};

EarlySeen& Seen()
{
    static EarlySeen s_Seen;
    return s_Seen;
}

// Constructed before every object of default priority, in this program and
// in the libraries it links.
struct EarlySetter {
    EarlySetter()
    {
        PlatformSetDaemonOutputFiles("early.out", "early.err");
        PlatformSetPrivateDir("/tmp/qv-early-private/");
        EarlySeen& seen = Seen();
        PlatformGetDaemonOutputFiles(seen.sOutput, seen.sError);
        seen.sPrivateDir = PlatformGetPrivateDir();
        seen.bRan = true;
    }
};

__attribute__((init_priority(101))) EarlySetter g_EarlySetter;

TEST(PlatformStaticInit, SettingsMadeByEarlyStaticConstructorsStay)
{
    ASSERT_TRUE(Seen().bRan);
    EXPECT_EQ(Seen().sOutput, "early.out");
    EXPECT_EQ(Seen().sError, "early.err");
    EXPECT_EQ(Seen().sPrivateDir, "/tmp/qv-early-private");

    // The debug trace's global object, constructed after the early object,
    // set the names last; nothing constructed later put the defaults back.
    std::string sOutput, sError;
    PlatformGetDaemonOutputFiles(sOutput, sError);
    EXPECT_EQ(sOutput, g_Debug.GetOutputFile());
    EXPECT_EQ(sError, g_Debug.GetErrorFile());
    EXPECT_NE(sOutput, "/dev/null");
    EXPECT_NE(sError, "/dev/null");
    EXPECT_EQ(PlatformGetPrivateDir(), "/tmp/qv-early-private");
    EXPECT_EQ(PlatformPrivateFilePath("x.log"), "/tmp/qv-early-private/x.log");
}

TEST(PlatformStaticInit, DefaultsAreUnchanged)
{
    // Setting and reading back still behaves as before.
    std::string sOldOutput, sOldError;
    PlatformGetDaemonOutputFiles(sOldOutput, sOldError);
    PlatformSetDaemonOutputFiles("a.out", "a.err");
    std::string sOutput, sError;
    PlatformGetDaemonOutputFiles(sOutput, sError);
    EXPECT_EQ(sOutput, "a.out");
    EXPECT_EQ(sError, "a.err");
    PlatformSetDaemonOutputFiles(sOldOutput, sOldError);

    const std::string sOldDir = PlatformGetPrivateDir();
    PlatformSetPrivateDir("/");
    EXPECT_EQ(PlatformGetPrivateDir(), "/");
    PlatformSetPrivateDir("/tmp/qv-dir//");
    EXPECT_EQ(PlatformGetPrivateDir(), "/tmp/qv-dir/");
    PlatformSetPrivateDir(sOldDir);
}

}  // namespace
