// The healing receiver on live storage, fed hand-made chunks without a
// link: a file is committed only with its last chunk; chunks out of order
// name the received and the expected number, and only the first failure of
// a file is recorded while more chunks follow; chunk 0 must open with a
// stored-file header; a copy of another kind or of a hidden generation is
// dropped; an abort leaves nothing; a plain file of one chunk without file stores becomes a stored
// file of its own; a queue left over is destroyed by Reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "group/grouphealingrecv.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "qvlocale/keyerror.h"

namespace grouphealingrecv_test {

constexpr int64_t kRecvAccount = 3, kRecvClient = 4, kRecvSet = 5, kRecvShare = 1, kRecvDir = 6, kRecvFile = 20;

std::string RecvStoredBytes(size_t nData)
{
    std::string s = EncodedDataHeader(nData, 1750000000);
    EXPECT_FALSE(s.empty());
    for (size_t n = 0; n < nData; ++n)
        s += static_cast<char>('m' + n % 11);
    return s;
}

// Records what the processing reports.
class CRecvTarget : public IGroupHealingTarget {
public:
    void HealingSet(int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId) override
    {
        nAccountId = kRecvAccount;
        nClientId = kRecvClient;
        nSetId = kRecvSet;
    }
    void HealingError(const CApiError& error) override { errors.push_back(error); }
    FileStoreCache* HealingStores() override { return nullptr; }
    void HealingEnded(bool bDelivered) override { ends.push_back(bDelivered); }
    std::vector<CApiError> errors;
    std::vector<bool> ends;
};

class GroupHealingRecv : public CLiveLocationTest {
protected:
    GroupHealingRecv() : CLiveLocationTest("grouphealingrecv_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        std::filesystem::create_directories(std::filesystem::path(Stored()).parent_path());
    }
    std::string Stored()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRecvAccount, kRecvClient, kRecvSet, kRecvShare, kRecvDir, kRecvFile, 1);
        return Root() + "/" + sPath;
    }
    // Queues chunk nSeq of the bytes (32,800 a chunk) with the operation.
    void Queue(const std::string& sBytes, int64_t nSeq, int nOperation, int64_t nKind = 0, int64_t nGen = 1)
    {
        auto* pChunk = new GrpFileData_Request_Msg();
        GrpFileDataReq& data = pChunk->m_Header;
        data.m_nAppId = kRecvShare;
        data.m_nDirId = kRecvDir;
        data.m_nFileId = kRecvFile;
        data.m_nGenId = nGen;
        data.m_nFileType = nKind;
        data.m_nSeqId = nSeq;
        const size_t nOffset = static_cast<size_t>(nSeq) * kGrpFileDataMax;
        const size_t nLength =
            nOffset < sBytes.size() ? std::min<size_t>(kGrpFileDataMax, sBytes.size() - nOffset) : 0;
        data.m_nDataLength = static_cast<int32_t>(nLength);
        if (nLength > 0)
            std::memcpy(data.m_Data, sBytes.data() + nOffset, nLength);
        ASSERT_EQ(m_Receiver.Enqueue(pChunk, new GrpFileData_Response_Msg(), nOperation), 0x600);
    }
    void Process()
    {
        bool bInStore = false;
        m_Receiver.ProcessQueue(m_Target, bInStore);
        EXPECT_FALSE(bInStore);
    }
    int Count(const char* pszKey)
    {
        int n = 0;
        for (const CApiError& error : m_Target.errors)
            n += error.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }

    GroupHealingRecvDataFile m_Receiver;
    CRecvTarget m_Target;
};

TEST_F(GroupHealingRecv, AFileIsCommittedWithItsLastChunkOnly)
{
    const std::string sBytes = RecvStoredBytes(2 * 32800 + 5);
    Queue(sBytes, 0, kGrpFileDataBlock);
    Queue(sBytes, 1, kGrpFileDataBlock);
    Process();
    EXPECT_TRUE(m_Receiver.IsFileOpen());
    EXPECT_FALSE(std::filesystem::exists(Stored()));
    Queue(sBytes, 2, kGrpFileDataLast);
    Process();
    EXPECT_FALSE(m_Receiver.IsFileOpen());
    EXPECT_EQ(ReadFileText(Stored()), sBytes);
    EXPECT_EQ(m_Receiver.BytesWritten(), static_cast<int64_t>(sBytes.size()));
    EXPECT_TRUE(m_Target.errors.empty());
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    // A plain file of one chunk, with no file stores to put it in, becomes a
    // stored file of its own.
    std::filesystem::remove(Stored());
    const std::string sSmall = RecvStoredBytes(300);
    Queue(sSmall, 0, kGrpFileDataLast);
    Process();
    EXPECT_EQ(ReadFileText(Stored()), sSmall);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true, true}));
}

TEST_F(GroupHealingRecv, ChunksOutOfOrderAreRecordedOnceWhileMoreFollow)
{
    const std::string sBytes = RecvStoredBytes(5 * 32800);
    for (int64_t nSeq : {0, 1, 3, 4})
        Queue(sBytes, nSeq, kGrpFileDataBlock);
    Process();
    ASSERT_EQ(m_Target.errors.size(), 1u);
    const CApiError& mismatch = m_Target.errors.front();
    EXPECT_EQ(mismatch.m_nNumber, KeyNumber("QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"));
    CApiError named;
    SetKeyError(named, 0x301, "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH", 3, 2);
    EXPECT_EQ(mismatch.m_sText.rfind(named.m_sText, 0), 0u) << mismatch.m_sText;
    // The last chunk fails too and ends the file undelivered; nothing stays.
    Queue(sBytes, 5, kGrpFileDataLast);
    Process();
    EXPECT_EQ(Count("QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"), 2);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
    EXPECT_FALSE(std::filesystem::exists(Stored()));
    m_Receiver.Reset();
    EXPECT_FALSE(m_Receiver.IsFileOpen());
}

TEST_F(GroupHealingRecv, WhatCannotBeStoredLeavesNothing)
{
    struct Case {
        const char* pszWhat;
        std::string sBytes;
        int64_t nKind;
        bool bAbort;
        const char* pszKey;
        int64_t nGen = 1;
    } const kCases[] = {
        {"chunk 0 without a stored-file header", std::string(100, 'x'), 0, false,
         "QVERR_INVALID_HEADER_INVALID_START"},
        {"a stored delta", RecvStoredBytes(40000), 2, false, "QVERR_HEALING_KIND_NOT_RECEIVED"},
        {"a library file", RecvStoredBytes(40000), 3, false, "QVERR_HEALING_KIND_NOT_RECEIVED"},
        {"given up by the partner", RecvStoredBytes(40000), 0, true, nullptr},
        // Hidden generations are stored under negative numbers.
        {"a hidden generation", RecvStoredBytes(300), 0, false, "QVERR_INVALID_DIR_LOCATION", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        m_Target = CRecvTarget();
        Queue(c.sBytes, 0, c.bAbort ? kGrpFileDataBlock : kGrpFileDataLast, c.nKind, c.nGen);
        if (c.bAbort)
            Queue(c.sBytes, 1, kGrpFileDataCancel, c.nKind, c.nGen);
        Process();
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
        if (c.pszKey != nullptr) {
            EXPECT_EQ(Count(c.pszKey), 1);
        } else {
            EXPECT_TRUE(m_Target.errors.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        m_Receiver.Reset();
    }
    size_t nFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
        nFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(nFiles, 0u);
    // Later chunks of a dropped copy find no open file.
    m_Target = CRecvTarget();
    const std::string sDelta = RecvStoredBytes(40000);
    Queue(sDelta, 0, kGrpFileDataBlock, 2);
    Queue(sDelta, 1, kGrpFileDataLast, 2);
    Process();
    EXPECT_EQ(Count("QVERR_HEALING_KIND_NOT_RECEIVED"), 1);
    EXPECT_EQ(Count("QVERR_BUFFER_WITHOUT_OPEN_FILE"), 1);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
}

TEST_F(GroupHealingRecv, OnlyChunksAndFileQuestionsAreQueuedAndResetDestroysThem)
{
    GrpCheckLib_Request_Msg lib;
    GrpCheckLib_Response_Msg libAnswer;
    EXPECT_EQ(m_Receiver.Enqueue(&lib, &libAnswer, 0), -1);
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    EXPECT_EQ(m_Receiver.Enqueue(new GrpCheckFile_Request_Msg(), new GrpCheckFile_Response_Msg(), 1), 0x600);
    const std::string sBytes = RecvStoredBytes(40000);
    Queue(sBytes, 0, kGrpFileDataBlock);
    EXPECT_TRUE(m_Receiver.HasWork());
    EXPECT_EQ(m_Receiver.QueuedCount(), 2);
    m_Receiver.Reset();
    EXPECT_FALSE(m_Receiver.HasWork());
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    Process();
    EXPECT_TRUE(m_Target.errors.empty());
    EXPECT_TRUE(m_Target.ends.empty());
}

}  // namespace grouphealingrecv_test
