// The resume state of a replicated file and its four row operations against
// a database of the test's own (made from sql/) and real temporary files:
// the 10 MiB and 60 s rules of the saves, what a later save keeps, the load
// with its checks of the temporary file, the forget, and the block prefix of
// each file kind as the row keeps it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "activity/replication/replicationresumerow.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr ReplicationResumeIds kIds = {10, 20, 30, 1, 2, 3, 7};

class ReplicationResumeRowPg : public CServerDatabaseTest, protected CTestDir {
protected:
    ReplicationResumeRowPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    // A state on the test's clock that records the files it removes.
    CReplicationResumeRow State()
    {
        return CReplicationResumeRow([this] { return m_nNow; },
                                     [this](int64_t nStorage, const std::string& sName) {
                                         m_Removed.emplace_back(nStorage, sName);
                                     });
    }

    // A temporary file holding a stored-file header padded to nSize bytes.
    std::string TempFile(const std::string& sName, int64_t nSize)
    {
        std::string sBytes = StoredHeaderBytes(12, 0, 100, "f.bin");
        sBytes.resize(static_cast<size_t>(nSize), 'd');
        const std::string sPath = Path(sName);
        std::ofstream(sPath, std::ios::binary) << sBytes;
        return sPath;
    }

    std::string Progress()
    {
        return m_Db.Query("SELECT seq_id, qv_size, file_type, storage_id, temp_name FROM replication_resume");
    }

    time_t m_nNow = 1700000000;
    std::vector<std::pair<int64_t, std::string>> m_Removed;
};

TEST_F(ReplicationResumeRowPg, SavesFollowTheSizeAndTimeRules)
{
    CReplicationResumeRow state = State();
    state.Reset(kIds, 1, 2, "/st/tmp/a");
    CApiError error;

    // Exactly 10 MiB written: neither save writes a row.
    state.m_Row.nWritten = kResumeMinWritten;
    state.m_Row.nSeqId = 320;
    for (int nKind : {kResumeSaveWhenDue, kResumeSaveNow})
        ASSERT_TRUE(state.UpdateResumeRow(nKind, error)) << error.m_sText;
    EXPECT_EQ(Progress(), "");
    EXPECT_EQ(state.m_nLastSave, 0);

    // One byte more: the first save inserts.
    state.m_Row.nWritten = kResumeMinWritten + 1;
    ASSERT_TRUE(state.UpdateResumeRow(kResumeSaveWhenDue, error)) << error.m_sText;
    EXPECT_EQ(Progress(), "320|10485761|1|2|/st/tmp/a\n");
    EXPECT_EQ(state.m_nLastSave, m_nNow);

    // Within 60 s a save when due writes nothing; at 60 s it does; a save
    // now writes whatever the time.
    struct Step {
        int nKind;
        time_t nLater;
        const char* pszRow;
    } const kSteps[] = {
        {kResumeSaveWhenDue, 59, "320|10485761|1|2|/st/tmp/a\n"},
        {kResumeSaveWhenDue, 60, "322|10485763|1|2|/st/tmp/a\n"},
        {kResumeSaveNow, 1, "323|10485764|1|2|/st/tmp/a\n"},
        {kResumeSaveWhenDue, 30, "323|10485764|1|2|/st/tmp/a\n"},
    };
    for (const Step& step : kSteps) {
        const time_t nLast = state.m_nLastSave;
        m_nNow = nLast + step.nLater;
        ++state.m_Row.nSeqId;
        ++state.m_Row.nWritten;
        // A later save moves only the progress.
        state.m_Row.sTempName = "/elsewhere";
        state.m_Row.nStorageId = 9;
        ASSERT_TRUE(state.UpdateResumeRow(step.nKind, error)) << error.m_sText;
        EXPECT_EQ(Progress(), step.pszRow) << step.nKind << " after " << step.nLater;
    }
    EXPECT_TRUE(m_Removed.empty());

    // Kinds outside 1 to 4 touch nothing.
    for (int nKind : {0, 5, -1}) {
        state.m_Row.nSeqId = 999;
        EXPECT_TRUE(state.UpdateResumeRow(nKind, error));
    }
    EXPECT_EQ(Progress(), "323|10485764|1|2|/st/tmp/a\n");
}

TEST_F(ReplicationResumeRowPg, ANewTransferReplacesAnOldRowAndItsFile)
{
    CApiError error;
    CReplicationResumeRow old = State();
    old.Reset(kIds, 1, 2, "/st/tmp/old");
    old.m_Row.nWritten = kResumeMinWritten + 1;
    ASSERT_TRUE(old.UpdateResumeRow(kResumeSaveNow, error)) << error.m_sText;

    CReplicationResumeRow fresh = State();
    fresh.Reset(kIds, 1, 3, "/st/tmp/new");
    fresh.m_Row.nWritten = kResumeMinWritten + 5;
    ASSERT_TRUE(fresh.UpdateResumeRow(kResumeSaveWhenDue, error)) << error.m_sText;
    EXPECT_EQ(m_Removed, (std::vector<std::pair<int64_t, std::string>>{{2, "/st/tmp/old"}}));
    EXPECT_EQ(Progress(), "0|10485765|1|3|/st/tmp/new\n");
}

TEST_F(ReplicationResumeRowPg, ALoadRestoresTheStateAndChecksTheTemporaryFile)
{
    // A kind-8 transfer saved with its prefix, then loaded by a new state.
    const std::string sTemp = TempFile("partial", kResumeMinWritten + 100);
    CReplicationResumeRow saved = State();
    saved.Reset(kIds, 8, 2, sTemp);
    saved.m_Row.nSeqId = 320;
    saved.m_Row.nWritten = kResumeMinWritten + 100;
    for (int i = 0; i < 16; ++i) saved.m_Row.signature[i] = static_cast<unsigned char>(i);
    saved.m_Prefix.nBaseGeneration = 5;
    saved.m_Prefix.nBaseTime = -2;
    std::memset(saved.m_Prefix.first, 0x11, 16);
    std::memset(saved.m_Prefix.second, 0x22, 16);
    CApiError error;
    ASSERT_TRUE(saved.UpdateResumeRow(kResumeSaveNow, error)) << error.m_sText;
    // The 40 bytes: base generation, base time, then the two values.
    EXPECT_EQ(m_Db.Query("SELECT encode(extra_data, 'hex') FROM replication_resume"),
              "05000000feffffff" + std::string(32, '1') + std::string(32, '2') + "\n");

    m_nNow += 3600;
    CReplicationResumeRow loaded = State();
    loaded.Reset(kIds, 9, 0, "");  // its own kind stays
    ASSERT_TRUE(loaded.UpdateResumeRow(kResumeLoad, error)) << error.m_sText;
    EXPECT_EQ(loaded.m_Row.nFileType, 9);
    EXPECT_EQ(loaded.m_Row.nSeqId, 320);
    EXPECT_EQ(loaded.m_Row.nWritten, kResumeMinWritten + 100);
    EXPECT_EQ(std::memcmp(loaded.m_Row.signature, saved.m_Row.signature, 16), 0);
    EXPECT_EQ(loaded.m_Row.nStorageId, 2);
    EXPECT_EQ(loaded.m_Row.sTempName, sTemp);
    EXPECT_EQ(loaded.m_Prefix.nBaseGeneration, 5);
    EXPECT_EQ(loaded.m_Prefix.nBaseTime, -2);
    EXPECT_EQ(std::memcmp(loaded.m_Prefix.first, saved.m_Prefix.first, 16), 0);
    EXPECT_EQ(std::memcmp(loaded.m_Prefix.second, saved.m_Prefix.second, 16), 0);
    EXPECT_EQ(loaded.m_nLastSave, m_nNow);
    // The next save updates the loaded row.
    loaded.m_Row.nSeqId = 400;
    ASSERT_TRUE(loaded.UpdateResumeRow(kResumeSaveNow, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT seq_id, file_type, count(*) OVER () FROM replication_resume"), "400|8|1\n");

    // A temporary file shorter than recorded: refused, not loaded.
    std::filesystem::resize_file(sTemp, kResumeMinWritten + 99);
    CReplicationResumeRow shorter = State();
    shorter.Reset(kIds, 8, 0, "");
    CApiError shortError;
    EXPECT_FALSE(shorter.UpdateResumeRow(kResumeLoad, shortError));
    EXPECT_EQ(shortError.m_nNumber, KeyNumber("QVERR_RESUME_FILE_TOO_SHORT"));
    EXPECT_EQ(shortError.m_nType, 0x301);
    EXPECT_EQ(shorter.m_nLastSave, 0);

    // A temporary file that is gone: the reader's error.
    std::filesystem::remove(sTemp);
    CApiError goneError;
    EXPECT_FALSE(shorter.UpdateResumeRow(kResumeLoad, goneError));
    EXPECT_NE(goneError.m_nNumber, 0);

    // No row: "no such transfer".
    ReplicationResumeIds other = {10, 20, 30, 1, 2, 4, 7};
    CReplicationResumeRow none = State();
    none.Reset(other, 1, 0, "");
    CApiError noneError;
    EXPECT_FALSE(none.UpdateResumeRow(kResumeLoad, noneError));
    EXPECT_EQ(noneError.m_nNumber, KeyNumber("QVERR_RESUME_FILE_NOEXIST"));
}

TEST_F(ReplicationResumeRowPg, TheTimePushFileLoadsWithoutItsLengthCompared)
{
    ReplicationResumeIds ids = {10, 20, 30, 1, 2, -1, 1700000000};
    CReplicationResumeRow saved = State();
    saved.Reset(ids, 0, 2, Path("no-such-file"));
    saved.m_Row.nWritten = kResumeMinWritten + 1;
    CApiError error;
    ASSERT_TRUE(saved.UpdateResumeRow(kResumeSaveNow, error)) << error.m_sText;
    CReplicationResumeRow loaded = State();
    loaded.Reset(ids, 0, 0, "");
    EXPECT_TRUE(loaded.UpdateResumeRow(kResumeLoad, error)) << error.m_sText;
    EXPECT_EQ(loaded.m_Row.nWritten, kResumeMinWritten + 1);
}

TEST_F(ReplicationResumeRowPg, ForgetDeletesOnlyARowThisStateSavedOrLoaded)
{
    CApiError error;
    CReplicationResumeRow saved = State();
    saved.Reset(kIds, 1, 2, "/st/tmp/a");
    saved.m_Row.nWritten = kResumeMinWritten + 1;
    ASSERT_TRUE(saved.UpdateResumeRow(kResumeSaveNow, error));

    // A state that never saved leaves the row alone.
    CReplicationResumeRow other = State();
    other.Reset(kIds, 1, 2, "/st/tmp/b");
    ASSERT_TRUE(other.UpdateResumeRow(kResumeForget, error));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "1\n");

    ASSERT_TRUE(saved.UpdateResumeRow(kResumeForget, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
    EXPECT_TRUE(m_Removed.empty());
}

TEST(ReplicationBlockPrefix, EachKindKeepsItsPrefixInTheRowsOrder)
{
    // Block 0 of kind 8: the two values, then base generation and base time
    // (32-bit little-endian); the row keeps base generation and time first.
    std::vector<unsigned char> block(40 + 3);
    std::memset(block.data(), 0xaa, 16);
    std::memset(block.data() + 16, 0xbb, 16);
    const unsigned char tail[8] = {0x07, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    std::memcpy(block.data() + 32, tail, 8);
    for (int64_t nKind : {8, 9}) {
        ReplicationBlockPrefix prefix;
        ASSERT_TRUE(ReadBlockPrefix(nKind, block.data(), static_cast<int32_t>(block.size()), prefix));
        EXPECT_EQ(prefix.nBaseGeneration, 7);
        EXPECT_EQ(prefix.nBaseTime, -1);
        const std::vector<unsigned char> extra = PackResumeExtra(nKind, prefix);
        ASSERT_EQ(extra.size(), 40u);
        EXPECT_EQ(std::vector<unsigned char>(extra.begin(), extra.begin() + 8),
                  std::vector<unsigned char>(tail, tail + 8));
        EXPECT_EQ(extra[8], 0xaa);
        EXPECT_EQ(extra[39], 0xbb);
        ReplicationBlockPrefix back;
        UnpackResumeExtra(nKind, extra, back);
        EXPECT_EQ(back.nBaseGeneration, 7);
        EXPECT_EQ(back.nBaseTime, -1);
        EXPECT_EQ(std::memcmp(back.second, prefix.second, 16), 0);
    }
    // Kinds 2 and 5: 8 bytes as they came; 3, 6, 7: the 32; others none.
    struct Case {
        int64_t nKind;
        size_t nExtra;
    } const kCases[] = {{0, 0}, {1, 0}, {2, 8}, {3, 32}, {4, 0}, {5, 8}, {6, 32}, {7, 32}, {10, 0}};
    for (const Case& c : kCases) {
        ReplicationBlockPrefix prefix;
        ASSERT_TRUE(ReadBlockPrefix(c.nKind, block.data(), static_cast<int32_t>(block.size()), prefix)) << c.nKind;
        const std::vector<unsigned char> extra = PackResumeExtra(c.nKind, prefix);
        EXPECT_EQ(extra.size(), c.nExtra) << c.nKind;
        EXPECT_EQ(std::vector<unsigned char>(extra.begin(), extra.end()),
                  std::vector<unsigned char>(block.begin(), block.begin() + static_cast<long>(c.nExtra)))
            << c.nKind;
    }
    // A block 0 shorter than its prefix is refused.
    ReplicationBlockPrefix prefix;
    EXPECT_FALSE(ReadBlockPrefix(8, block.data(), 39, prefix));
    EXPECT_TRUE(ReadBlockPrefix(4, block.data(), 0, prefix));
}

} // namespace
