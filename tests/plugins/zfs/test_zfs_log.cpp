// The ZFS plug-in's log: levels, the header, rotation of the older files,
// and files at the log's names that are not its own.  Each start runs in a
// child process (the log is set up once per process).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/tempdir.h"
#include "zfsplugintest.h"

namespace {

const char* const kBanner = "### ARRLIB BSD ZFS LOG ###";

class ZfsPluginLog : public ::testing::Test, protected CTestDir {
protected:
    ZfsPluginLog() : CTestDir("qvzfslog_") {}
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // directory and the plug-in without checking again.
        ASSERT_TRUE(IsCreated());
        ASSERT_EQ(LoadedZfsPlugin().sError, "");
    }

    // One process's start of the plug-in with the level (null: unset),
    // logging to sLog, then one DEBUG operation line that names sMark.
    // Answers Initialize's result (0 true, 1 false).
    int StartOnce(const char* pLevel, const std::string& sLog, const std::string& sMark = "mark")
    {
        const ZfsPlugin& z = LoadedZfsPlugin();
        // The environment changes and the log's state end with the child, so successive starts in
        // one test do not affect each other except through the files.
        return RunInChild([&] {
            if (pLevel != nullptr)
                setenv("ARRLIB_BSD_ZFS_LOGLEVEL", pLevel, 1);
            else
                unsetenv("ARRLIB_BSD_ZFS_LOGLEVEL");
            // Both variables must be in place before Initialize, which sets up the log from them.
            setenv("ARRLIB_BSD_ZFS_LOGFILE", sLog.c_str(), 1);
            const bool bOk = z.Initialize();
            char out[256];
            // Called for the DEBUG line it writes, so its result is ignored. With sMark "start-3"
            // the line contains share='/start-3', by which the tests recognise the start that
            // wrote a file.
            z.ConstructSnapPath(nullptr, ("/" + sMark).c_str(), "s", out, sizeof(out));
            return bOk ? 0 : 1;
        });
    }

    static std::string FirstLine(const std::string& sPath)
    {
        // A missing or empty file gives an empty string, which then fails the comparison with the
        // banner.
        std::ifstream in(sPath);
        std::string s;
        std::getline(in, s);
        return s;
    }
};

TEST_F(ZfsPluginLog, WithoutTheLevelVariableNothingIsCreated)
{
    // The file name is set here too, so the level variable alone switches logging on. Logging that
    // is off does not make Initialize fail.
    EXPECT_EQ(StartOnce(nullptr, Path("zfs.log")), 0);
    EXPECT_NE(access(Path("zfs.log").c_str(), F_OK), 0);
}

TEST_F(ZfsPluginLog, LevelsDecideWhichLinesReachTheFile)
{
    struct Case {
        const char* pLevel;
        int nLevel;
        bool bInfo;
        bool bDebug;
    };
    // INFO lines need level 2 and DEBUG lines level 3. Names are matched by case: "debug" gives 1,
    // the same as an empty value. The header is expected at all of these levels, even at 0.
    const Case cases[] = {{"DEBUG", 3, true, true}, {"INFO", 2, true, false}, {"debug", 1, false, false},
                          {"", 1, false, false}, {"ERROR", 0, false, false}};
    for (const Case& c : cases) {
        // A file of its own for each level, so no case rotates the file of another.
        const std::string sLog = Path(std::string("level-") + c.pLevel + ".log");
        ASSERT_EQ(StartOnce(c.pLevel, sLog, "share-x"), 0) << c.pLevel;
        const std::string sText = ReadFile(sLog);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // It ends before the creation time, which varies.
        EXPECT_EQ(sText.rfind(std::string(kBanner) + "\n    Log File      : " + sLog + "\n    Creation Time : ", 0), 0u)
            << sText;
        EXPECT_NE(sText.find("    Log Level     : " + std::to_string(c.nLevel) + "\n"), std::string::npos) << sText;
        // Compares presence with expectation, so a line that is there at too low a level fails
        // just as a missing one does.
        EXPECT_EQ(sText.find(") INFO: Logger: initialized successfully.\n") != std::string::npos, c.bInfo) << sText;
        EXPECT_EQ(sText.find(") INFO: Initialize: succeeded.\n") != std::string::npos, c.bInfo) << sText;
        EXPECT_EQ(sText.find(") DEBUG: @0: ConstructSnapPath: called. share='/share-x', snap='s'.\n") !=
                      std::string::npos,
                  c.bDebug)
            << sText;
        struct stat st;
        ASSERT_EQ(stat(sLog.c_str(), &st), 0);
        // The file is readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(ZfsPluginLog, ASecondInitializeWritesNoNewHeader)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    const std::string sLog = Path("twice.log");
    EXPECT_EQ(RunInChild([&] {
                  setenv("ARRLIB_BSD_ZFS_LOGLEVEL", "DEBUG", 1);
                  setenv("ARRLIB_BSD_ZFS_LOGFILE", sLog.c_str(), 1);
                  // Both calls have to be in one process, since a new process would set up its own
                  // log and rotate the file.
                  return z.Initialize() && z.Initialize() ? 0 : 1;
              }),
              0);
    const std::string sText = ReadFile(sLog);
    // The first and the last occurrence are at the same place, so the banner does not stand there
    // twice.
    EXPECT_EQ(sText.find(kBanner), sText.rfind(kBanner));
    EXPECT_NE(sText.find("DEBUG: Initialize: started."), std::string::npos) << sText;
    // The second call must not have rotated the file either.
    EXPECT_EQ(access((sLog + ".1").c_str(), F_OK), -1);
}

TEST_F(ZfsPluginLog, SevenStartsKeepTheCurrentFileAndFiveOlderOnes)
{
    const std::string sLog = Path("rot.log");
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(StartOnce("DEBUG", sLog, "start-" + std::to_string(i)), 0);
    // The number in the name counts back from the latest start: the log itself holds start-7, .1
    // holds start-6, and so on to .5 with start-2. The file of start-1 has dropped out.
    for (int n = 0; n <= 5; ++n) {
        const std::string sName = n == 0 ? sLog : sLog + "." + std::to_string(n);
        EXPECT_EQ(FirstLine(sName), kBanner) << sName;
        EXPECT_NE(ReadFile(sName).find("share='/start-" + std::to_string(7 - n) + "'"), std::string::npos) << sName;
    }
    EXPECT_NE(access((sLog + ".6").c_str(), F_OK), 0);
}

TEST_F(ZfsPluginLog, AnEmptyFileAtTheLogPathIsMovedToTheFirstOlderName)
{
    const std::string sLog = Path("empty.log");
    // The temporary stream creates the file and writes nothing to it.
    std::ofstream(sLog).close();
    ASSERT_EQ(StartOnce("INFO", sLog), 0);
    struct stat st;
    ASSERT_EQ(stat((sLog + ".1").c_str(), &st), 0);
    // The size of 0 shows that the older name holds the empty file itself. An empty file is moved
    // aside although it has no banner, while a file with other text is left in place, as a later
    // test shows.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(FirstLine(sLog), kBanner);
}

TEST_F(ZfsPluginLog, AForeignOlderFileIsNeitherMovedNorOverwritten)
{
    const std::string sLog = Path("foreign.log");
    // Afterwards the log holds start-4, .1 holds start-3, .2 holds start-2 and .3 holds start-1.
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(StartOnce("DEBUG", sLog, "start-" + std::to_string(i)), 0);
    // .3 holds start-1; replace it with a file of someone else's.
    std::ofstream(sLog + ".3", std::ios::trunc) << "not a log\n";
    ASSERT_EQ(StartOnce("DEBUG", sLog, "start-5"), 0);
    EXPECT_EQ(ReadFile(sLog + ".3"), "not a log\n");
    // Nothing moved onto the foreign name: the files below it stayed.
    EXPECT_NE(ReadFile(sLog + ".2").find("start-2"), std::string::npos);
    // The foreign file blocks the move to older names but does not stop the new start from
    // logging.
    EXPECT_NE(ReadFile(sLog).find("start-5"), std::string::npos);
}

TEST_F(ZfsPluginLog, ASymlinkOrAForeignFileAtTheLogPathLeavesLoggingOffAndUntouched)
{
    const std::string sTarget = Path("precious.txt");
    std::ofstream(sTarget) << "precious\n";
    const std::string sLink = Path("link.log");
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    // Initialize still succeeds: refusing the path turns logging off and is not an error, unlike a
    // file that cannot be opened.
    EXPECT_EQ(StartOnce("DEBUG", sLink), 0);
    EXPECT_EQ(ReadFile(sTarget), "precious\n");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the target. The link must
    // still be there and must not have been rotated to .1.
    ASSERT_EQ(lstat(sLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(lstat((sLink + ".1").c_str(), &st), 0);

    // A symbolic link to a file that does not exist yet: not created through it.
    const std::string sDangling = Path("dangling.log");
    ASSERT_EQ(symlink(Path("made-through-link").c_str(), sDangling.c_str()), 0);
    EXPECT_EQ(StartOnce("DEBUG", sDangling), 0);
    // Opening the dangling link for creation would have made this file, so its absence shows that
    // the link was not followed.
    EXPECT_NE(access(Path("made-through-link").c_str(), F_OK), 0);

    // A regular file whose first line is not the banner.
    const std::string sForeign = Path("notes.log");
    std::ofstream(sForeign) << "my notes\n";
    EXPECT_EQ(StartOnce("DEBUG", sForeign), 0);
    EXPECT_EQ(ReadFile(sForeign), "my notes\n");
    // The file was not renamed either, so its owner finds it under the same name with the same
    // text.
    EXPECT_NE(access((sForeign + ".1").c_str(), F_OK), 0);
}

TEST_F(ZfsPluginLog, AFileThatCannotBeOpenedFailsInitializeAndItIsTriedAgain)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    const std::string sDir = Path("later");
    const std::string sLog = sDir + "/zfs.log";
    // The directory does not exist yet, so the first Initialize cannot open the file. Both
    // attempts run in the same child because a failed setup must not count as the one setup of the
    // process. A result of 1 means the first attempt succeeded, 2 that the second failed.
    EXPECT_EQ(RunInChild([&] {
                  setenv("ARRLIB_BSD_ZFS_LOGLEVEL", "INFO", 1);
                  setenv("ARRLIB_BSD_ZFS_LOGFILE", sLog.c_str(), 1);
                  if (z.Initialize())
                      return 1;
                  mkdir(sDir.c_str(), 0700);
                  return z.Initialize() ? 0 : 2;
              }),
              0);
    // The retry did more than report success: it created the log with its header.
    EXPECT_EQ(FirstLine(sLog), kBanner);
}

} // namespace
