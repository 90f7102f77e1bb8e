// Directory descriptions ("_dirdesc") read and written through the extended
// file system: the three stored versions, the checks of the loader, the
// legacy name ":dirdesc" and the 32768-byte read limit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "extfsfixture.h"
#include "platform/platformfs.h"

namespace {

// The child of a save that is stopped at a change of the file system.
int g_nChangesLeft = 0;
// Called before each change of the file system. It lets g_nChangesLeft changes pass and ends the
// process at the next one: with 2 the counter goes to 1, then 0, and the third call finds -1 and
// exits. _exit runs no destructors or exit handlers, so nothing is tidied up, as after a sudden
// stop. Status 3 sets this apart from a save that returned.
void StopAtChange()
{
    if (--g_nChangesLeft < 0)
        _exit(3);
}

// Each test starts with location 1 alone and an empty directory kDir on it; a test that needs a
// second location calls UseLocations again.
class DirDescTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
        PutDir(1, kDir);
    }

    // The fields get values that differ from one another, so two swapped fields would show. The
    // first sizes lie above 2^32 to catch a cut to 32 bits, and the negative values catch a lost
    // sign. The manager may be null when only BuildFile is called on the result.
    static CDirDesc Sample(extendfs::CExtendFSManager* pFS)
    {
        CDirDesc desc(pFS);
        desc.flags = 0x04;
        desc.syncTime = 1700000000;
        desc.headerValue2 = -7;
        desc.headerValue3 = 0x1005;
        for (int i = 0; i < 5; ++i) {
            desc.stats.firstSizes[i] = (int64_t{1} << 33) + i;
            desc.stats.secondSizes[i] = 1000 + i;
            desc.stats.counts[i] = 10 + i;
            desc.trailerValues[i] = -100 - i;
        }
        desc.text1 = "Documents";
        desc.text2 = "second";
        desc.text3 = "";
        return desc;
    }
    // Writes the bytes straight to the location without CDirDesc::Save, so that old, damaged and
    // wrongly named files can be set up.
    void PutBytes(const std::string& sName, const std::vector<unsigned char>& bytes)
    {
        PutFile(1, std::string(kDir) + sName, std::string(bytes.begin(), bytes.end()));
    }
    // Puts all fields into one string, so that a single comparison covers the whole description
    // and a failure prints both sides in full.
    static std::string Describe(const CDirDesc& d)
    {
        std::string s = std::to_string(d.flags) + "|" + std::to_string(d.syncTime) + "|" +
                        std::to_string(d.headerValue2) + "|" + std::to_string(d.headerValue3);
        for (int i = 0; i < 5; ++i)
            s += "|" + std::to_string(d.stats.firstSizes[i]) + "," + std::to_string(d.stats.secondSizes[i]) + "," +
                 std::to_string(d.stats.counts[i]) + "," + std::to_string(d.trailerValues[i]);
        return s + "|" + d.text1 + "|" + d.text2 + "|" + d.text3;
    }

    static constexpr const char* kDir = "data/1/5/12/3/";
};

TEST_F(DirDescTest, SaveThenLoadKeepsEveryField)
{
    const CDirDesc original = Sample(&m_Manager);
    CApiError error;
    ASSERT_TRUE(original.Save(kDir, error)) << error.m_sText;
    // The fixed part of a version 3 file takes 150 bytes here; the texts add 9 for "Documents", 6
    // for "second" and 0 for the empty third one.
    EXPECT_EQ(std::filesystem::file_size(OnLocation(1, std::string(kDir) + "_dirdesc")),
              static_cast<uintmax_t>(150 + 15));

    CDirDesc loaded(&m_Manager);
    // Saved with a trailing slash and loaded without one: both forms must lead to the same file.
    ASSERT_TRUE(loaded.Load("data/1/5/12/3", error)) << error.m_sText;
    EXPECT_EQ(Describe(loaded), Describe(original));
}

TEST_F(DirDescTest, OlderVersionsAreRead)
{
    const CDirDesc original = Sample(&m_Manager);
    for (int nVersion : {1, 2}) {
        PutBytes("_dirdesc", original.BuildFile(nVersion));
        CDirDesc loaded(&m_Manager);
        CApiError error;
        ASSERT_TRUE(loaded.Load(kDir, error)) << nVersion << ": " << error.m_sText;
        EXPECT_EQ(loaded.text1, "Documents");
        // Category 3 holds 10 + 3 = 13 in both versions; category 4 is the one that version 1
        // leaves out, so it stays 0 there and is 14 in version 2.
        EXPECT_EQ(loaded.stats.counts[3], 13);
        // The short block of version 1 has no fifth category.
        EXPECT_EQ(loaded.stats.counts[4], nVersion == 1 ? 0 : 14) << nVersion;
    }
}

TEST_F(DirDescTest, OnlyTheLowFlagByteCounts)
{
    CDirDesc original = Sample(&m_Manager);
    std::vector<unsigned char> file = original.BuildFile(3);
    // Flag word 0x0104: the second byte of the body is not a flag.
    file[11 + 1] = 0x01;
    // The checksum covers the body, which starts at offset 11. It must be computed again after the
    // change, or version 3 would be refused before the flags could be compared.
    const uLong nCrc = crc32(0, &file[11], static_cast<uInt>(file.size() - 11));
    // Bytes 7 to 10 hold the checksum, lowest byte first.
    for (int i = 0; i < 4; ++i)
        file[7 + i] = static_cast<unsigned char>(nCrc >> (8 * i));
    PutBytes("_dirdesc", file);
    CDirDesc loaded(&m_Manager);
    CApiError error;
    ASSERT_TRUE(loaded.Load(kDir, error)) << error.m_sText;
    EXPECT_EQ(loaded.flags, 0x04u);
}

TEST_F(DirDescTest, DamagedFilesAreRefusedWithTheirReason)
{
    const CDirDesc sample = Sample(&m_Manager);
    // Changes one byte and leaves the checksum as it was. Offset 0 lies in the magic, 2 is the
    // version, and 40 lies in the body.
    auto changed = [&](int nVersion, size_t nOffset, unsigned char nValue) {
        std::vector<unsigned char> file = sample.BuildFile(nVersion);
        file[nOffset] = nValue;
        return file;
    };
    std::vector<unsigned char> shortFile = sample.BuildFile(1);
    shortFile.resize(122);
    std::vector<unsigned char> body130 = sample.BuildFile(2);
    // Bytes 3 to 6 are the body length, lowest byte first, so 130 is one byte of 130 and three
    // zeros.
    body130[3] = 130;
    body130[4] = body130[5] = body130[6] = 0;
    // A body claimed longer than what is read (the read stops at 32768 bytes).
    CDirDesc big = Sample(&m_Manager);
    // The file itself is consistent: its length field matches its 40000-byte text. It is refused
    // because the read ends before the body does.
    big.text2.assign(40000, 'x');

    struct Case {
        const char* pszName;
        std::vector<unsigned char> file;
        const char* pszKey;  // null: loads
    };
    const Case cases[] = {
        {"version 3, body byte changed", changed(3, 40, 0x55), "QVERR_STREAM_CHECKSUM_INVALID"},
        {"version 2, body byte changed", changed(2, 40, 0x55), nullptr},
        {"122 bytes", shortFile, "QVERR_SHORT_DIRDESC_READ"},
        {"version 4", changed(3, 2, 4), "QVERR_INVALID_DIRDESC_HEADER"},
        {"other magic", changed(3, 0, 'X'), "QVERR_INVALID_DIRDESC_HEADER"},
        {"body length 130", body130, "QVERR_INVALID_DIRDESC_SIZE"},
        {"body beyond the read limit", big.BuildFile(3), "QVERR_INVALID_DIRDESC_SIZE"},
    };
    for (const Case& c : cases) {
        PutBytes("_dirdesc", c.file);
        CDirDesc loaded(&m_Manager);
        CApiError error;
        const bool bLoaded = loaded.Load(kDir, error);
        // Version 2 has no checksum to compare, so its changed body byte goes unnoticed and the
        // load succeeds.
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bLoaded) << c.pszName << ": " << error.m_sText;
            continue;
        }
        EXPECT_FALSE(bLoaded) << c.pszName;
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszName;
        EXPECT_NE(error.m_sText.find("data/1/5/12/3/_dirdesc"), std::string::npos) << c.pszName;
        // A refused file must leave the description empty; values from a file that failed its
        // checks must not show through.
        EXPECT_EQ(loaded.text1, "") << c.pszName;
        EXPECT_EQ(loaded.stats.counts[0], 0) << c.pszName;
    }
    // The wrong length is loaded once more because its message has to name the length found, not
    // just the path.
    PutBytes("_dirdesc", body130);
    CDirDesc loaded(&m_Manager);
    CApiError error;
    ASSERT_FALSE(loaded.Load(kDir, error));
    EXPECT_NE(error.m_sText.find("130"), std::string::npos) << error.m_sText;
}

TEST_F(DirDescTest, LegacyNameIsRenamedOnTheWay)
{
    PutBytes(":dirdesc", Sample(&m_Manager).BuildFile(2));
    CDirDesc loaded(&m_Manager);
    CApiError error;
    ASSERT_TRUE(loaded.Load(kDir, error)) << error.m_sText;
    EXPECT_EQ(loaded.text1, "Documents");
    EXPECT_TRUE(Exists(OnLocation(1, std::string(kDir) + "_dirdesc")));
    EXPECT_FALSE(Exists(OnLocation(1, std::string(kDir) + ":dirdesc")));
}

// The query has a side effect: a description found under the old name is renamed before true is
// returned. The last call then finds it under the new name.
TEST_F(DirDescTest, DirDescExistsRenamesTheLegacyFile)
{
    extendfs::CExtendFSManager& fs = m_Manager;
    EXPECT_FALSE(fs.DirDescExists(kDir));
    PutBytes(":dirdesc", Sample(&m_Manager).BuildFile(3));
    EXPECT_TRUE(fs.DirDescExists("data/1/5/12/3"));
    EXPECT_TRUE(Exists(OnLocation(1, std::string(kDir) + "_dirdesc")));
    EXPECT_FALSE(Exists(OnLocation(1, std::string(kDir) + ":dirdesc")));
    EXPECT_TRUE(fs.DirDescExists(kDir));
}

// A legacy description that lies on another location than its directory,
// behind a link: the new name gets the link too, so that it stays reachable
// (a rename beside the old file alone left "_dirdesc" without a link).
TEST_F(DirDescTest, LegacyNameBehindALinkKeepsItsLink)
{
    // The directory is on location 1 while the file goes to location 2, with a link on location 1
    // leading to it.
    UseLocations({1, 2});
    PutDir(1, kDir);
    const std::string sLegacy = std::string(kDir) + ":dirdesc";
    const std::string sNew = std::string(kDir) + "_dirdesc";
    const struct {
        const char* pszHow;
        bool bThroughLoad;
    } cases[] = {{"Load", true}, {"DirDescExists", false}};
    for (const auto& c : cases) {
        // The first round leaves the file and its link under the new name. They have to go, or the
        // second round would find a description there and have no reason to rename the old one.
        std::filesystem::remove(OnLocation(2, sNew));
        std::filesystem::remove(OnLocation(1, sNew + ".lnk"));
        PutFile(2, sLegacy, [] {
            const std::vector<unsigned char> bytes = Sample(nullptr).BuildFile(3);
            return std::string(bytes.begin(), bytes.end());
        }());
        // Both parts must exist before the call: the file on location 2 and, on location 1, the
        // ".lnk" file that points there.
        PutLink(1, sLegacy, 2);
        if (c.bThroughLoad) {
            CDirDesc loaded(&m_Manager);
            CApiError error;
            ASSERT_TRUE(loaded.Load(kDir, error)) << c.pszHow << ": " << error.m_sText;
            EXPECT_EQ(loaded.text1, "Documents") << c.pszHow;
        } else {
            EXPECT_TRUE(m_Manager.DirDescExists(kDir)) << c.pszHow;
        }
        CApiError error;
        // The lookup through the manager shows that the new name can be reached; the checks after
        // it look at the disk, where file and link must both have moved and neither old name may
        // remain.
        EXPECT_TRUE(m_Manager.CheckExists(sNew.c_str(), error)) << c.pszHow << ": " << error.m_sText;
        EXPECT_TRUE(Exists(OnLocation(2, sNew))) << c.pszHow;
        EXPECT_TRUE(Exists(OnLocation(1, sNew + ".lnk"))) << c.pszHow;
        EXPECT_FALSE(Exists(OnLocation(2, sLegacy))) << c.pszHow;
        EXPECT_FALSE(Exists(OnLocation(1, sLegacy + ".lnk"))) << c.pszHow;
        EXPECT_TRUE(m_Manager.DirDescExists(kDir)) << c.pszHow;
    }
}

TEST_F(DirDescTest, MissingFileFailsWithThePath)
{
    CDirDesc loaded(&m_Manager);
    CApiError error;
    EXPECT_FALSE(loaded.Load(kDir, error));
    // The system's own error number is passed on, so a missing description can be told from a
    // damaged one, which gives a QVERR number.
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find("_dirdesc"), std::string::npos);
}

TEST_F(DirDescTest, SaveOverALongerFileKeepsItReadable)
{
    CDirDesc longer = Sample(&m_Manager);
    // The first file is about 500 bytes longer than the second, so leftover bytes at its end would
    // be noticed if the second save did not get rid of them.
    longer.text2.assign(500, 'y');
    CApiError error;
    ASSERT_TRUE(longer.Save(kDir, error)) << error.m_sText;
    CDirDesc shorter = Sample(&m_Manager);
    shorter.text1 = "Renamed";
    ASSERT_TRUE(shorter.Save(kDir, error)) << error.m_sText;
    CDirDesc loaded(&m_Manager);
    ASSERT_TRUE(loaded.Load(kDir, error)) << error.m_sText;
    EXPECT_EQ(Describe(loaded), Describe(shorter));

    // A description is rewritten, not replaced: the old one does not go to
    // the trash, and the location holds one file for it.
    extendfs::StorageLocationInfo info;
    Location(1).GetInfo(info);
    EXPECT_EQ(info.trashFiles, 0);
    EXPECT_EQ(info.trashSize, 0);
    EXPECT_FALSE(std::filesystem::exists(Root(1) + "/trash/" + kDir));
}

TEST_F(DirDescTest, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewFile)
{
    // The new description is shorter than the old one: written over the old
    // file in place it would leave a mix of both.
    CDirDesc older = Sample(&m_Manager);
    older.text2.assign(300, 'o');
    CApiError error;
    ASSERT_TRUE(older.Save(kDir, error)) << error.m_sText;
    CDirDesc newer = Sample(&m_Manager);
    newer.text1 = "New";
    // The vector returned by BuildFile lives until the end of the full expression, by which time
    // the string has copied the bytes; the pointer must not be kept any longer.
    const std::string sOld(reinterpret_cast<const char*>(older.BuildFile(3).data()), older.FileSize(3));
    const std::string sNew(reinterpret_cast<const char*>(newer.BuildFile(3).data()), newer.FileSize(3));
    const std::string sFile = OnLocation(1, std::string(kDir) + "_dirdesc");
    // Reads the file directly from the disk, so the comparison does not depend on the loader under
    // test.
    auto contents = [&] { return ReadFileText(sFile); };

    // The n-th change of the file system ends the child before it happens;
    // n grows until the save runs to its end.
    bool bFinished = false;
    int nStop = 0;
    // The bound of 50 ends the loop if the save never completes; the check of bFinished after the
    // loop then fails.
    for (; !bFinished && nStop < 50; ++nStop) {
        ASSERT_EQ(contents(), sOld) << "before stop " << nStop;
        // The child gets its own copy of the memory, so the counter and the intercept set there do
        // not affect the parent, whose manager goes on working normally.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_nChangesLeft = nStop;
            g_FSChangeIntercept = StopAtChange;
            CApiError childError;
            // The child must not return into the test framework, or it would run the remaining
            // tests a second time. Status 0 means saved and 1 means that Save reported a failure,
            // which is not expected at any stop.
            _exit(newer.Save(kDir, childError) ? 0 : 1);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        ASSERT_NE(WEXITSTATUS(nStatus), 1) << "stop " << nStop;
        bFinished = WEXITSTATUS(nStatus) == 0;
        const std::string sNow = contents();
        // While the child was stopped the old bytes must still be there in full. The new file may
        // therefore appear only with the last change that the intercept sees; a further change
        // after it would leave a stop at which this check fails.
        EXPECT_TRUE(sNow == (bFinished ? sNew : sOld)) << "stop " << nStop << ": " << sNow.size() << " bytes";
        if (!bFinished) {
            // What the stopped child left in tmp/ is not the description.
            CDirDesc loaded(&m_Manager);
            ASSERT_TRUE(loaded.Load(kDir, error)) << error.m_sText;
            EXPECT_EQ(loaded.text1, "Documents");
        }
    }
    EXPECT_TRUE(bFinished);
    // The loop adds one more after the round that finished: a save with two changes stops at 0 and
    // 1, finishes at 2 and leaves 3 here. The check thus asks for at least two changes, which also
    // proves that the intercept was called.
    EXPECT_GT(nStop, 2);  // the save changes the file system several times
}

}  // namespace
