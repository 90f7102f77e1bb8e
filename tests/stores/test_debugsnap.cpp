// The debug snapshot of a backup set over a small stored tree: one line per
// generation in the order of applications, directories, files and
// generations, each kind of generation and an unreadable one; nothing
// written while the setting is off, without a backup root or without a
// debug directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "extendfs/deltaheader.h"
#include "storefixture.h"
#include "system/stores/debugsnap.h"

namespace {

using namespace storetest;

// A version 23 header (79 bytes) with the flags and the link id, a name
// and some data; with bDeltaTail the tail of a delta file whose delta
// header names nPrevious, then its size word (the info is the header
// alone).
std::string GenerationBytes(uint32_t nFlags, int32_t nLink, bool bDeltaTail = false, int64_t nPrevious = 0)
{
    std::string s = StoredHeaderBytes(23, nFlags, 5, "f.txt");
    PutLE32(s, 55, static_cast<uint32_t>(nLink));
    s += "hello";
    if (bDeltaTail) {
        extendfs::CDeltaHeader delta;
        extendfs::InitDeltaHeader(delta);
        delta.dataOffset = 89;
        delta.previousId = nPrevious;
        delta.previousBackupTime = 1690000000;
        delta.hasPreviousBackupTime = true;
        unsigned char bytes[40];
        EXPECT_EQ(delta.EncodeKind2(bytes, sizeof(bytes)), 40);
        s.append(reinterpret_cast<const char*>(bytes), 40);
        std::string word(8, '\0');
        word[0] = 40;
        s += word;
    }
    return s;
}

class DebugSnapTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_Settings.SetLong(configid::kSnapshotFileNames, 1);
        m_sBackupRoot = Path("backup");
        std::filesystem::create_directories(m_sBackupRoot);
    }
    // Writes the file at the logical path on the location.
    void Put(const std::string& sLogical, const std::string& sBytes)
    {
        const std::string sPath = m_sRoot + "/" + sLogical;
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
    }
    std::string Dir(int64_t nApplication, int64_t nDirectory)
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet, nApplication, nDirectory);
        return s;
    }
    // The snapshot files of the debug directory.
    std::vector<std::string> Snapshots()
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(m_sBackupRoot + "/debug", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            v.push_back(it->path().filename().string());
        return v;
    }
    std::string ReadSnapshot(const std::string& sName) { return ReadFileText(m_sBackupRoot + "/debug/" + sName); }

    COverrideSettings m_Settings;
    std::string m_sBackupRoot;
};

TEST_F(DebugSnapTest, OneLinePerGenerationInLayoutOrder)
{
    const std::string sDir = Dir(kApplication, kDirectory);
    // Written out of order: the snapshot sorts what the walk lists.
    Put(sDir + "10.-3", GenerationBytes(0x4000, 12, true, 2));
    Put(sDir + "10.2", GenerationBytes(0x8000, 3, true, 0));
    Put(sDir + "10", GenerationBytes(0, 0));
    Put(sDir + "11", GenerationBytes(0x40000, 77));
    Put(sDir + "9", "not a stored file");
    Put(sDir + "_file_store", "x");
    Put(Dir(kApplication, 20000) + "1", GenerationBytes(0, 0));
    Put(Dir(4, 3) + "2", GenerationBytes(0x20000, 5));
    // A delta whose size word points before the start of the file.
    std::string sBadTail = GenerationBytes(0x4000, 1);
    sBadTail += std::string("\xff\xff\x00\x00\x00\x00\x00\x00", 8);
    Put(sDir + "12.4", sBadTail);

    CDebugSnap snap(&m_PathManager);
    snap.SetBackupRoot(m_sBackupRoot);
    snap.WriteSetSnapshot(kAccount, kBox, kSet, 55);

    const std::vector<std::string> files = Snapshots();
    ASSERT_EQ(files.size(), 1u);
    const std::string sPrefix = "snap_7_3_2.55-";
    ASSERT_EQ(files[0].compare(0, sPrefix.size(), sPrefix), 0) << files[0];
    EXPECT_EQ(files[0].find_first_not_of("0123456789", sPrefix.size()), std::string::npos) << files[0];

    const std::string sText = ReadSnapshot(files[0]);
    const std::string sBackupTime = "\tBackup Time: 1700000000\t";
    // Line 4: the header of "9" cannot be read; its error text follows.
    const size_t nLine5 = sText.find(sDir + "10\t");
    ASSERT_NE(nLine5, std::string::npos) << sText;
    const std::string sUnreadable = sText.substr(0, nLine5);
    EXPECT_EQ(sUnreadable.compare(0, sDir.size() + 2, sDir + "9\t"), 0) << sText;
    EXPECT_GT(sUnreadable.size(), sDir.size() + 3);
    const size_t nBadTail = sText.find(sDir + "12.4\t");
    ASSERT_NE(nBadTail, std::string::npos) << sText;
    const std::string sBadTailLine = sText.substr(nBadTail, sText.find('\n', nBadTail) - nBadTail);
    EXPECT_EQ(sBadTailLine.find("Backup Time"), std::string::npos) << sBadTailLine;

    const std::string sExpected =
        sUnreadable + sDir + "10" + sBackupTime + "Regular\n" +
        sDir + "10.2" + sBackupTime + "Master\tLinkID: 3\n" +
        sDir + "10.-3" + sBackupTime + "Delta\tLinkID: 12\tPrevID: 2\n" +
        sDir + "11" + sBackupTime + "Library\tLibID: 77\n" +
        sBadTailLine + "\n" +
        Dir(kApplication, 20000) + "1" + sBackupTime + "Regular\n" +
        Dir(4, 3) + "2" + sBackupTime + "Library\tLibID: 5\n";
    EXPECT_EQ(sText, sExpected);
}

TEST_F(DebugSnapTest, NothingWrittenWhenOffWithoutRootOrWithoutDebugDirectory)
{
    Put(Dir(kApplication, kDirectory) + "10", GenerationBytes(0, 0));
    {
        CDebugSnap snap(&m_PathManager);
        snap.WriteSetSnapshot(kAccount, kBox, kSet, 1);  // no backup root yet
        snap.SetBackupRoot(m_sBackupRoot);
        m_Settings.SetLong(configid::kSnapshotFileNames, 0);
        snap.WriteSetSnapshot(kAccount, kBox, kSet, 1);
        EXPECT_TRUE(Snapshots().empty());
    }
    m_Settings.SetLong(configid::kSnapshotFileNames, 1);
    // "debug" is a file: the directory cannot be made.
    std::ofstream(m_sBackupRoot + "/debug") << "x";
    CDebugSnap snap(&m_PathManager);
    snap.SetBackupRoot(m_sBackupRoot + "/");
    snap.WriteSetSnapshot(kAccount, kBox, kSet, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(m_sBackupRoot + "/debug"));
    // A set id of 0 names no set: nothing is walked or written.
    std::filesystem::remove(m_sBackupRoot + "/debug");
    snap.WriteSetSnapshot(kAccount, kBox, 0, 1);
    EXPECT_TRUE(Snapshots().empty());
}

}  // namespace
