// What a validation session reports for one checked generation, without a
// connection: the passed report (flag bit 31, the stream size, the
// generation's own header encoded as the one list item) and the counts by
// kind, which follow the first-read flags (a library link before a delta,
// a master alone counted as a regular file); and a failure that concerns
// the server's LZO plug-in, reported without the generation's ids and with
// nothing removed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activity/validation/qvvalidation.h"
#include "activity/validation/storedvalidation.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/clientfilequeue.h"

namespace validationresults_test {

// The posts of the session, as they were queued.
class CValidationResultQueue final : public IClientFileQueue {
public:
    // Copies and not pointers: QueueFileRequest gets its message by reference, and the checks read
    // a post after the session's call has returned.
    struct Post {
        BackupFileWReq header;
        std::vector<BackupFileWList> items;
        int nOperation = -1;
    };
    // Only a BackupFileW_Request_Msg is recorded. For another message type the cast gives null,
    // the answer is false and no post is added, which the size checks in the tests then show.
    bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) override
    {
        const auto* pMessage = dynamic_cast<const BackupFileW_Request_Msg*>(&message);
        if (pMessage == nullptr)
            return false;
        Post post;
        post.header = pMessage->m_Header;
        for (const BackupFileWList& item : pMessage->m_Items)
            post.items.push_back(item);
        post.nOperation = nOperation;
        m_Posts.push_back(std::move(post));
        return true;
    }
    // The remaining calls have no effect, but the client counts as connected, so a session that
    // asks is not told that its client has gone.
    void CallFileRequest(Abstract_Api_Structure&, Abstract_Api_Structure&, int) override {}
    bool IsClientConnected() override { return true; }
    void CloseClientConnection() override {}

    std::vector<Post> m_Posts;
};

ValidationSessionStart ValidationResultStart()
{
    ValidationSessionStart start;
    start.sDescription = "validation results";
    start.nAccountId = 3;
    start.nClientId = 4;
    start.nSetId = 5;
    start.sClientNumber = "100000000004";
    return start;
}

// The ids are non-zero, so a 0 found in a post means that the session cleared the field, not that
// it was never filled.
BackupFileW_Request_Msg ValidationResultMessage()
{
    BackupFileW_Request_Msg message;
    message.m_Header.m_nFlags = 1;
    message.m_Header.m_nField3 = 7;
    message.m_Header.m_nFileId = 20;
    message.m_Header.m_nDirId = 6;
    message.m_Header.m_nAppId = 5;
    return message;
}

TEST(ValidationResults, APassedGenerationIsCountedByItsFirstReadFlagsAndReportedWithItsOwnHeader)
{
    // The flags choose the kind. 0x8000 alone leaves 0xA000 regular, 0x4000 makes 0x6000 and
    // 0xE000 deltas, and 0x40000 wins over both: 0x4C000 carries the delta bit too but counts as a
    // library link, so the library bit has to decide first.
    struct Case {
        const char* pszWhat;
        uint64_t nFlags;
        int nKind;   // 0 regular, 1 delta, 2 library
    } const cases[] = {
        {"regular", 0x2000, 0},
        {"a master alone", 0xA000, 0},
        {"a delta", 0x6000, 1},
        {"a delta that is a master too", 0xE000, 1},
        {"a client library link", 0x40000, 2},
        {"a library link with delta bits", 0x4C000, 2},
    };
    // One session takes all the cases, so its counts add up over the loop and are compared once at
    // the end.
    auto pQueue = std::make_shared<CValidationResultQueue>();
    CQvValidation session(ValidationResultStart(), nullptr, pQueue);
    int64_t nFiles[3] = {};
    int64_t nBytes[3] = {};
    int64_t nStored = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pszWhat);
        SValidatedGeneration first;
        extendfs::InitDataHeader(first.header);
        first.header.encryptionType = 8;
        first.header.fileFlags = c.nFlags;
        // Each kind has two cases, so the file counts are all 2 and only the bytes can show two
        // kinds swapped: 1000 + 1001 = 2001 regular, 1002 + 1003 = 2005 delta, 1004 + 1005 = 2009
        // library.
        first.header.fileSize = 1000 + i;
        first.header.backupTime = 1700000000 + static_cast<int64_t>(i);
        first.bHeaderRead = true;
        // Header and record carry the same flags and the same size, so the test does not pin from
        // which of the two the session takes them.
        first.nFlags = c.nFlags;
        first.nProtectedSize = first.header.fileSize;
        first.nStoredSize = 300 + static_cast<int64_t>(i);
        BackupFileW_Request_Msg message = ValidationResultMessage();
        session.CountValidatedFile(message, first);
        ++nFiles[c.nKind];
        nBytes[c.nKind] += static_cast<int64_t>(first.nProtectedSize);
        nStored += first.nStoredSize;

        // Exactly one post for each generation. The check is fatal because back() on an empty
        // vector is undefined.
        ASSERT_EQ(pQueue->m_Posts.size(), i + 1);
        const CValidationResultQueue::Post& post = pQueue->m_Posts.back();
        EXPECT_EQ(post.nOperation, CQvValidation::kOperationPassed);
        EXPECT_NE(static_cast<uint64_t>(post.header.m_nFlagWord) & CQvValidation::kFlagPassed, 0u);
        EXPECT_EQ(post.header.m_dField4, static_cast<double>(first.nProtectedSize));
        EXPECT_EQ(post.header.m_dField11, 0);
        EXPECT_EQ(post.header.m_nFileId, 20);
        ASSERT_EQ(post.items.size(), 1u);
        // The expected bytes come from encoding the same header here. The lengths must agree
        // before memcmp runs, so that it compares no more bytes than the item says it holds.
        unsigned char encoded[512];
        const int nEncoded = first.header.Encode(encoded, sizeof encoded, true);
        ASSERT_GT(nEncoded, 0);
        ASSERT_EQ(post.items[0].m_nDataLength, nEncoded);
        EXPECT_EQ(std::memcmp(post.items[0].m_Data, encoded, static_cast<size_t>(nEncoded)), 0);
    }
    const ValidationCounts counts = session.GetCounts();
    EXPECT_EQ(counts.nRegularFiles, nFiles[0]);
    EXPECT_EQ(counts.nDeltaFiles, nFiles[1]);
    EXPECT_EQ(counts.nLibraryFiles, nFiles[2]);
    EXPECT_EQ(counts.nRegularBytes, nBytes[0]);
    EXPECT_EQ(counts.nDeltaBytes, nBytes[1]);
    EXPECT_EQ(counts.nLibraryBytes, nBytes[2]);
    EXPECT_EQ(counts.nStoredBytes, nStored);
}

TEST(ValidationResults, AMissingLzoPlugInIsReportedWithoutTheGenerationsIdsAndRemovesNothing)
{
    auto pQueue = std::make_shared<CValidationResultQueue>();
    CQvValidation session(ValidationResultStart(), nullptr, pQueue);
    BackupFileW_Request_Msg message = ValidationResultMessage();
    StoredFileKey key;
    key.nAccountId = 3;
    key.nBoxId = 4;
    key.nSetId = 5;
    key.nApplicationId = 1;
    key.nDirectoryId = 6;
    key.nFileId = 20;
    key.nGeneration = 7;
    CApiError error;
    SetKeyError(error, 0x301, "RODOZIRIZ_LZOPNOTAVAILABLE_ERR");
    // The first read succeeded and its sizes are known, so the zero count at the end shows that a
    // failure is kept out of the counts even then.
    SValidatedGeneration first;
    first.bHeaderRead = true;
    first.nFlags = 0x2000;
    first.nStoredSize = 5000;
    first.nProtectedSize = 9000;
    // Starts as true, so the false expected below can only have been written by the call.
    bool bRecovered = true;
    GroupDeltaRecords records;
    session.HandleFileFailure(nullptr, message, key, error, false, "stored/path/of/20", first, false, bRecovered,
                              records);
    EXPECT_FALSE(bRecovered);
    ASSERT_EQ(pQueue->m_Posts.size(), 1u);
    const CValidationResultQueue::Post& post = pQueue->m_Posts.back();
    EXPECT_EQ(post.nOperation, CQvValidation::kOperationFailed);
    // The message went in with 7, 20 and 6 in these three fields; only m_nAppId keeps its value.
    EXPECT_EQ(post.header.m_nField3, 0);
    EXPECT_EQ(post.header.m_nFileId, 0);
    EXPECT_EQ(post.header.m_nDirId, 0);
    EXPECT_EQ(post.header.m_nAppId, 5);
    // The low 16 bits of the flag word carry the error's type word; higher bits are masked off and
    // not checked.
    EXPECT_EQ(post.header.m_nFlagWord & 0xFFFF, 0x301);
    EXPECT_EQ(post.header.m_dErrorNumber, static_cast<double>(error.m_nNumber));
    EXPECT_NE(post.header.m_sFileName.find("stored/path/of/20"), std::string::npos) << post.header.m_sFileName;
    EXPECT_TRUE(post.items.empty());
    EXPECT_EQ(session.GetCounts().nRegularFiles, 0);
}

}  // namespace validationresults_test
