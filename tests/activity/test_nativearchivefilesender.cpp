// The file sender of the native-archive transfer over a real link to the
// test native-archive server (common/testnativearchive.h): files of sizes
// around the chunk limit arrive whole, cut into the right chunks with the
// right operations, numbers, handle and running digests; one-chunk files
// held back arrive in their order; a refused directory sends nothing; a
// file cut short is ended with operation 3; a dead link fails the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "activity/archiving/nativearchivefilesender.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/storedsecret.h"
#include "common/testnativearchive.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "system/links/nativearchiveconnection.h"
#include "util/md5.h"

namespace nativearchivesender_test {
namespace {

std::string Digest(const std::string& sData)
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, sData.data(), static_cast<uint32_t>(sData.size()));
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    return std::string(reinterpret_cast<const char*>(digest), 16) + std::string(16, '\0');
}

class NativeArchiveSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseInstallationSecretsKey();
        SetNativeArchivePlainLinkAllowed(true);
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey("sender-key");
        CApiError error;
        ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), m_pConnection, error,
                                                StoredSecretUnderCurrentKey("sender-key").c_str(), false))
            << error.m_sText;
    }
    void TearDown() override
    {
        SetNativeArchivePlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
    }

    // The chunks of the named file, in their order.
    std::vector<CTestNativeArchive::Chunk> ChunksOf(const std::string& sName, size_t nExpected)
    {
        std::vector<CTestNativeArchive::Chunk> chunks;
        WaitUntil([&] {
            chunks.clear();
            for (const CTestNativeArchive::Chunk& chunk : m_Archive.Chunks())
                if (chunk.sName == sName)
                    chunks.push_back(chunk);
            return chunks.size() >= nExpected;
        });
        std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.nChunk < b.nChunk; });
        return chunks;
    }

    CTestNativeArchive m_Archive;
    std::shared_ptr<CNativeArchiveConnection> m_pConnection;
};

}  // namespace

TEST_F(NativeArchiveSender, FilesAroundTheChunkLimitArriveWholeInNumberedChunksWithRunningDigests)
{
    constexpr size_t kChunk = 524288;
    const struct {
        size_t nBytes;
        std::vector<int> operations;  // by chunk number
    } cases[] = {
        {0, {1}},
        {1, {1}},
        {kChunk, {1}},
        {kChunk + 1, {2, 4}},
        {2 * kChunk, {2, 4}},
        {2 * kChunk + 1, {2, 0, 4}},
    };
    NativeArchiveFileSender sender(m_pConnection);
    for (const auto& c : cases) {
        const std::string sName = "file-" + std::to_string(c.nBytes);
        SCOPED_TRACE(sName);
        const Bytes data = Pattern(c.nBytes, static_cast<unsigned>(c.nBytes));
        const std::string sData(data.begin(), data.end());
        sender.BeginFile(42, sName);
        CApiError error;
        // Uneven pieces, so that the limit falls inside an Append.
        for (size_t nAt = 0; nAt < sData.size(); nAt += 100003)
            ASSERT_TRUE(sender.Append(sData.data() + nAt, std::min<size_t>(100003, sData.size() - nAt), error));
        ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error)) << error.m_sText;
        ASSERT_TRUE(sender.PostHeld(error)) << error.m_sText;

        const auto chunks = ChunksOf(sName, c.operations.size());
        ASSERT_EQ(chunks.size(), c.operations.size());
        std::string sArrived;
        for (size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chunks[i].nChunk, static_cast<int64_t>(i));
            EXPECT_EQ(chunks[i].nOperation, c.operations[i]);
            EXPECT_EQ(chunks[i].nDirId, 42);
            EXPECT_EQ(chunks[i].dLength, static_cast<double>(chunks[i].sData.size()));
            EXPECT_LE(chunks[i].sData.size(), kChunk);
            if (i > 0)
                EXPECT_GE(chunks[i].nHandle, 100) << "later chunks carry the first chunk's handle";
            else
                EXPECT_EQ(chunks[i].nHandle, 0);
            sArrived += chunks[i].sData;
            EXPECT_EQ(chunks[i].sMd5, Digest(sArrived)) << "the digest of the data so far";
        }
        EXPECT_TRUE(sArrived == sData) << "the file arrived changed";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sender.FinalDigest()), 16), Digest(sData).substr(0, 16));
        if (chunks.size() > 1) {
            EXPECT_FALSE(chunks.back().sData.empty()) << "the last chunk carries data";
        }
    }
}

TEST_F(NativeArchiveSender, ARefusedDirectorySendsNothingAndACutFileEndsWithOperationThree)
{
    NativeArchiveFileSender sender(m_pConnection);
    CApiError error;
    const Bytes data = Pattern(700000, 3);
    sender.BeginFile(0, "refused");
    ASSERT_TRUE(sender.Append(data.data(), data.size(), error));
    ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error));

    // Cut short: the next file's start ends it with what was buffered.
    sender.BeginFile(7, "cut");
    ASSERT_TRUE(sender.Append(data.data(), data.size(), error));
    sender.BeginFile(7, "next");
    ASSERT_TRUE(sender.Append("z", 1, error));
    ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error));
    // A file whose nothing had gone out is dropped whole at the next start.
    sender.BeginFile(7, "dropped");
    ASSERT_TRUE(sender.Append("abc", 3, error));
    sender.BeginFile(7, "last");
    ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error));
    ASSERT_TRUE(sender.PostHeld(error));

    const auto cut = ChunksOf("cut", 2);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].nOperation, nativearchiveset::kChunkFirst);
    EXPECT_EQ(cut[1].nOperation, nativearchiveset::kChunkCutShort);
    EXPECT_EQ(cut[1].sData.size(), data.size() - 524288);
    EXPECT_GE(cut[1].nHandle, 100) << "the cut chunk carries the file's handle";
    EXPECT_EQ(ChunksOf("last", 1).size(), 1u);
    for (const CTestNativeArchive::Chunk& chunk : m_Archive.Chunks()) {
        EXPECT_NE(chunk.sName, "refused");
        EXPECT_NE(chunk.sName, "dropped");
    }
    const auto next = ChunksOf("next", 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sData, "z");
    EXPECT_EQ(next[0].sMd5, Digest("z")) << "each file starts a fresh digest";
}

// One-chunk files held back all arrive whole: a full run of them, a shorter
// run that a longer file's first chunk sends ahead of it, and what the
// sender still holds when it ends.
TEST_F(NativeArchiveSender, HeldOneChunkFilesArriveInTheirOrderBeforeLaterChunks)
{
    const size_t nRun = NativeArchiveFileSender::kHeldChunks;
    std::vector<std::string> names;
    {
        NativeArchiveFileSender sender(m_pConnection);
        CApiError error;
        const auto small = [&](const std::string& sName) {
            const Bytes data = Pattern(1000 + names.size(), static_cast<unsigned>(names.size()));
            sender.BeginFile(5, sName);
            ASSERT_TRUE(sender.Append(data.data(), data.size(), error));
            ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error)) << error.m_sText;
            names.push_back(sName);
        };
        for (size_t i = 0; i < nRun + 3; ++i)
            small("small-" + std::to_string(i));
        const Bytes large = Pattern(600000, 11);
        sender.BeginFile(5, "large");
        ASSERT_TRUE(sender.Append(large.data(), large.size(), error));
        ASSERT_TRUE(sender.FlushChunk(nativearchiveset::kChunkLast, error)) << error.m_sText;
        names.push_back("large");
        small("held-at-the-end");
    }
    ASSERT_EQ(ChunksOf("held-at-the-end", 1).size(), 1u);
    const auto large = ChunksOf("large", 2);
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].nOperation, nativearchiveset::kChunkFirst);
    EXPECT_EQ(large[1].nOperation, nativearchiveset::kChunkLast);
    for (size_t i = 0; i < nRun + 3; ++i) {
        const Bytes data = Pattern(1000 + i, static_cast<unsigned>(i));
        const auto chunks = ChunksOf(names[i], 1);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].nOperation, nativearchiveset::kChunkWhole);
        EXPECT_TRUE(chunks[0].sData == std::string(data.begin(), data.end())) << names[i];
        EXPECT_EQ(chunks[0].sMd5, Digest(chunks[0].sData));
    }
}

TEST_F(NativeArchiveSender, ADeadLinkFailsTheFile)
{
    NativeArchiveFileSender sender(m_pConnection);
    m_Archive.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !m_pConnection->IsConnected(); }));
    const Bytes data = Pattern(600000, 9);
    for (size_t nBytes : {size_t(10), data.size()}) {
        SCOPED_TRACE(nBytes);
        CApiError error;
        sender.BeginFile(3, "lost");
        const bool bAppended = sender.Append(data.data(), nBytes, error);
        const bool bEnded = bAppended && sender.FlushChunk(nativearchiveset::kChunkLast, error);
        EXPECT_FALSE(bEnded);
        EXPECT_TRUE(HasKey(error, "QVERR_CONNECTION_NOT_VALID")) << error.m_sText;
    }
}

}  // namespace nativearchivesender_test
