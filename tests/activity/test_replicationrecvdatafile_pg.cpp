// The writer of one replicated file on real storage and the test PostgreSQL
// server: blocks in order make the sender's bytes, the prefix of a kind is
// kept and not written, the block refusals, a cancel and a session end, and
// a transfer broken off after more than 10 MiB resumed at its recorded block
// (also when the broken file holds more than its row recorded, as after a
// kill) that ends with the same bytes and no row.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "activity/replication/replicationrecvdatafile.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "sysrecords/storagedbfixture.h"

namespace replicationrecvdatafile_pg {

constexpr ReplicationResumeIds kIds = {3, 30, 2, 1, 4, 9, 5};
constexpr int32_t kBlock = 32768;

class ReplicationRecvDataFileTest : public CStorageDbTest {
protected:
    void SetUp() override
    {
        CStorageDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kIds[0], kIds[1], kIds[2], kIds[3], kIds[4]);
        PutDir(sDir);
    }
    std::unique_ptr<ReplicationRecvDataFile> Item()
    {
        return std::make_unique<ReplicationRecvDataFile>(0, [this] { return m_nNow; });
    }
    // A stored file of about nSize bytes: its header, then numbered bytes.
    static std::string StoredFile(size_t nSize)
    {
        std::string s = StoredHeaderBytes(23, 0, nSize, "f.bin");
        // Filled through a plain pointer: a push_back per byte is several
        // calls unoptimised, and the cases send files of ten MiB and more.
        size_t i = s.size();
        if (i < nSize) {
            s.resize(nSize);
            char* p = s.data();
            for (; i < nSize; ++i)
                p[i] = static_cast<char>(i * 7 % 251);
        }
        return s;
    }
    // Sends blocks nFrom.. of the data (kBlock bytes each, the first with
    // the prefix) up to nTo (exclusive; -1: to the end).
    static bool Send(ReplicationRecvDataFile& item, const std::string& sPrefix, const std::string& sData,
                     int64_t nFrom, int64_t nTo, CApiError& error)
    {
        const unsigned char signature[16] = {1};
        for (int64_t n = nFrom;; ++n) {
            const size_t nAt = static_cast<size_t>(n) * kBlock;
            if ((nTo >= 0 && n >= nTo) || nAt >= sData.size())
                return true;
            std::string sBlock = (n == 0 ? sPrefix : std::string()) + sData.substr(nAt, kBlock);
            if (!item.WriteBlock(reinterpret_cast<const unsigned char*>(sBlock.data()),
                                 static_cast<int32_t>(sBlock.size()), n, signature, error))
                return false;
        }
    }
    std::string Stored()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kIds[0], kIds[1], kIds[2], kIds[3], kIds[4], kIds[5], kIds[6]);
        return ReadFile(sPath);
    }
    std::string Rows() { return m_Db.Query("SELECT seq_id, qv_size FROM replication_resume"); }
    static int64_t Blocks(const std::string& s) { return static_cast<int64_t>((s.size() + kBlock - 1) / kBlock); }

    time_t m_nNow = 1700000000;
};

TEST_F(ReplicationRecvDataFileTest, BlocksInOrderCommitTheSendersBytesAndAKindsPrefixIsKeptNotWritten)
{
    for (int32_t nType : {1, 8}) {
        const std::string sData = StoredFile(3 * kBlock + 100);
        std::string sPrefix(static_cast<size_t>(GrpBlockPrefixSize(nType)), '\0');
        for (size_t i = 0; i < sPrefix.size(); ++i)
            sPrefix[i] = static_cast<char>(i + 1);
        auto pItem = Item();
        CApiError error;
        ASSERT_TRUE(pItem->OpenFile(kIds, error, 0, nType, false)) << error.m_sText;
        ASSERT_TRUE(Send(*pItem, sPrefix, sData, 0, -1, error)) << error.m_sText;
        EXPECT_EQ(pItem->NextSequence(), 4);
        EXPECT_EQ(pItem->BytesWritten(), static_cast<int64_t>(sData.size()));
        ASSERT_TRUE(pItem->CommitFile(error)) << error.m_sText;
        EXPECT_FALSE(pItem->IsOpen());
        EXPECT_EQ(Stored(), sData) << nType;
        if (nType == 8) {
            // 32 bytes of values, then the base generation and time.
            EXPECT_EQ(pItem->Prefix().first[0], 1);
            EXPECT_EQ(pItem->Prefix().second[0], 17);
            EXPECT_EQ(pItem->Prefix().nBaseGeneration, 33 | 34 << 8 | 35 << 16 | 36 << 24);
        }
        EXPECT_EQ(Rows(), "");
    }
}

TEST_F(ReplicationRecvDataFileTest, RefusedBlocksNameTheFileAndLeaveTheExpectedBlock)
{
    const std::string sData = StoredFile(8 * kBlock);
    const unsigned char signature[16] = {};
    auto pItem = Item();
    CApiError error;
    EXPECT_FALSE(pItem->WriteBlock(reinterpret_cast<const unsigned char*>(sData.data()), 100, 0, signature, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_BUFFER_WITHOUT_OPEN_FILE"));

    ASSERT_TRUE(pItem->OpenFile(kIds, error, 0, 1, false)) << error.m_sText;
    // A header cut short and a block that is no stored file.
    for (const std::string& sBlock : {sData.substr(0, 20), std::string(200, 'z')}) {
        CApiError refused;
        EXPECT_FALSE(pItem->WriteBlock(reinterpret_cast<const unsigned char*>(sBlock.data()),
                                       static_cast<int32_t>(sBlock.size()), 0, signature, refused));
        EXPECT_NE(refused.m_nNumber, 0);
        EXPECT_NE(refused.m_sText.find(pItem->LogicalPath()), std::string::npos) << refused.m_sText;
        EXPECT_EQ(pItem->NextSequence(), 0);
    }
    ASSERT_TRUE(Send(*pItem, "", sData, 0, 2, error)) << error.m_sText;
    // Block 5 where 2 is expected, then the sender's next block 6: both fail.
    for (int64_t nSequence : {5, 6}) {
        CApiError refused;
        EXPECT_FALSE(Send(*pItem, "", sData, nSequence, nSequence + 1, refused));
        EXPECT_EQ(refused.m_nNumber, KeyNumber("QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"));
        EXPECT_NE(refused.m_sText.find(std::to_string(nSequence)), std::string::npos) << refused.m_sText;
        EXPECT_NE(refused.m_sText.find("2"), std::string::npos) << refused.m_sText;
        EXPECT_EQ(pItem->NextSequence(), 2);
    }
    // A cancel leaves neither the file nor a row.
    ASSERT_TRUE(pItem->CloseFile(error, false)) << error.m_sText;
    EXPECT_EQ(Stored(), "");
    EXPECT_EQ(Rows(), "");
}

TEST_F(ReplicationRecvDataFileTest, ABrokenTransferResumesAtItsRecordedBlockWithTheSameBytes)
{
    const std::string sData = StoredFile(12 * 1024 * 1024 + 5000);
    const int64_t nCut = 330;  // 330 blocks: a little over 10 MiB
    {
        auto pItem = Item();
        CApiError error;
        ASSERT_TRUE(pItem->OpenFile(kIds, error, 0, 1, false)) << error.m_sText;
        ASSERT_TRUE(Send(*pItem, "", sData, 0, nCut, error)) << error.m_sText;
        // The first save after 10 MiB wrote the row; later blocks within
        // 60 s did not move it.
        EXPECT_EQ(Rows(), "321|10518528\n");
        // The session ends: the row records every block written.
    }
    EXPECT_EQ(Rows(), std::to_string(nCut) + "|" + std::to_string(nCut * kBlock) + "\n");
    EXPECT_EQ(Stored(), "");
    // As after a kill, the broken file holds more than the row recorded.
    const std::string sTemp = m_Db.Query("SELECT temp_name FROM replication_resume");
    {
        std::ofstream out(sTemp.substr(0, sTemp.size() - 1), std::ios::binary | std::ios::app);
        out << std::string(5000, 'J');
    }

    auto pItem = Item();
    CApiError error;
    ASSERT_TRUE(pItem->OpenFile(kIds, error, kGrpFileDataResumed, 1, false)) << error.m_sText;
    EXPECT_EQ(pItem->NextSequence(), nCut);
    ASSERT_TRUE(Send(*pItem, "", sData, nCut, -1, error)) << error.m_sText;
    EXPECT_EQ(pItem->NextSequence(), Blocks(sData));
    ASSERT_TRUE(pItem->CommitFile(error)) << error.m_sText;
    EXPECT_TRUE(Stored() == sData);
    EXPECT_EQ(Rows(), "");
}

TEST_F(ReplicationRecvDataFileTest, WithoutARowOrWithTenMiBOrLessNothingIsResumable)
{
    auto pItem = Item();
    CApiError error;
    EXPECT_FALSE(pItem->OpenFile(kIds, error, kGrpFileDataResumed, 1, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_RESUME_FILE_NOEXIST"));
    EXPECT_NE(error.m_sText.find(pItem->LogicalPath()), std::string::npos);

    // Exactly 10 MiB written when the session ends: discarded, no row.
    const std::string sData = StoredFile(10 * 1024 * 1024);
    ASSERT_TRUE(pItem->OpenFile(kIds, error, 0, 1, false)) << error.m_sText;
    ASSERT_TRUE(Send(*pItem, "", sData, 0, -1, error)) << error.m_sText;
    EXPECT_EQ(pItem->BytesWritten(), 10 * 1024 * 1024);
    pItem->Shutdown();
    EXPECT_FALSE(pItem->IsOpen());
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(Stored(), "");
}

}  // namespace replicationrecvdatafile_pg
