// The replay of a media run's spill file when the run is resumed.
#include <gtest/gtest.h>

#include <fstream>

#include "activity/media/mediacatalog.h"
#include "activity/media/mediaresume.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace {

// Builds spill files from the catalogue's own append functions, writes them to meta.db in a
// temporary directory and checks the state a replay gathers from them. Records are replayed in
// file order, so counters add up while a later disk state replaces an earlier one. The secrets key
// is shared by the whole process, so TearDown clears it for the next test.
class MediaResumeTest : public ::testing::Test, protected CTestDir {
protected:
    MediaResumeTest() : CTestDir("qvmediaresume_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void TearDown() override { CEncryptedValue::ClearStoredSecretsKey(); }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a replay opens it.
    void Write(const std::string& s) { std::ofstream(Path("meta.db"), std::ios::binary) << s; }

    // The stream size is half the file size so that the two byte totals differ: sizes 1000 and 10
    // give 1010 and 505.
    static MediaFileRecord File(int64_t nId, int64_t nBackupTime, int64_t nSize)
    {
        MediaFileRecord r;
        r.nFileId = nId;
        r.nBackupTime = nBackupTime;
        r.nFileSize = nSize;
        r.nStreamSize = nSize / 2;
        r.sFileName = "f";
        return r;
    }
};

TEST_F(MediaResumeTest, ReplaysCountersFinishedFilesDirectoriesAndKey)
{
    // Needed before the key record is built, since the order's key is stored under this key and
    // the replay decodes it with the same one.
    UseInstallationSecretsKey();
    const std::string sKey(32, 'K');
    std::string s;
    AppendSpillKeyRecord(s, 2, StoredSecretUnderCurrentKey(sKey));
    AppendSpillRecord(s, File(5, 100, 1000));
    AppendSpillRecord(s, File(5, 200, 10));  // a second generation of file 5
    AppendSpillRecord(s, File(0, 300, 77));  // no file id: not counted
    AppendSpillRecord(s, MediaPathRecord{1, 0, 40, 13, "", "d"});
    AppendSpillRecord(s, MediaDiskState{1, 500});
    AppendSpillRecord(s, MediaAS400Record{5, "o", "t", 1});  // skipped
    AppendSpillRecord(s, MediaDiskState{3, 700});           // the last one wins
    Write(s);

    // Above level 7 a finished file is keyed by id and backup time, giving {5, 100} and {5, 200}.
    // At 7 the time is 0, so both generations fall into {5, 0}, though two files are still
    // counted.
    for (int32_t nLevel : {7, 8}) {
        SCOPED_TRACE(nLevel);
        MediaResumeState state;
        CApiError error;
        ASSERT_TRUE(ReplayMediaSpill(Path("meta.db"), nLevel, state, error)) << error.m_sText;
        EXPECT_EQ(3, state.nDisk);
        EXPECT_EQ(700, state.nRemaining);
        EXPECT_EQ(2, state.nFiles);
        EXPECT_DOUBLE_EQ(1010, state.dBytes);
        EXPECT_DOUBLE_EQ(505, state.dStreamBytes);
        const std::set<std::pair<int64_t, int64_t>> expected =
            nLevel > 7 ? std::set<std::pair<int64_t, int64_t>>{{5, 100}, {5, 200}}
                       : std::set<std::pair<int64_t, int64_t>>{{5, 0}};
        EXPECT_EQ(expected, state.finished);
        EXPECT_EQ((std::map<int64_t, int64_t>{{40, 13}}), state.dirKinds);
        EXPECT_TRUE(state.bKeyFound);
        EXPECT_EQ(2, state.nKeyKind);
        EXPECT_EQ(sKey, state.sKey);
        EXPECT_TRUE(state.warnings.empty());
    }
}

TEST_F(MediaResumeTest, UndecodableKeyAndNothingToResume)
{
    std::string s;
    AppendSpillKeyRecord(s, 1, "aes-256-cbc$00");
    Write(s);
    MediaResumeState state;
    CApiError error;
    // A key that does not decode does not fail the replay: it returns true with an empty key and
    // one warning, and the caller has to look at these.
    ASSERT_TRUE(ReplayMediaSpill(Path("meta.db"), 7, state, error));
    EXPECT_EQ(0, state.nDisk);  // no disk state: a fresh start
    EXPECT_TRUE(state.sKey.empty());
    EXPECT_EQ(1u, state.warnings.size());

    // A damaged record ends the replay with an error naming the file.
    std::string sBad;
    AppendSpillRecord(sBad, MediaDiskState{1, 1});
    Write(sBad.substr(0, 8) + std::string(3, '\0'));
    EXPECT_FALSE(ReplayMediaSpill(Path("meta.db"), 7, state, error));
    EXPECT_NE(std::string::npos, error.m_sText.find("meta.db"));
    // A missing file is an error, unlike the readable file without a disk state above, which
    // replays with disk 0.
    EXPECT_FALSE(ReplayMediaSpill(Path("none.db"), 7, state, error));
}

}  // namespace
