// The synchronisation's file records and their stream, against hand-built
// bytes: the record layout, the cut of the stream into requests, the
// closing request and its flags, the tails by directory type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "system/chain/clientfilequeue.h"
#include "activity/sync/syncfilerecord.h"

namespace syncfilerecord_test {

// The cases drive CFileRecordSender and the record helpers without a client: a queue in memory
// stores each request it is handed as a SentRequest. The sender gathers written records into
// blocks, posts full ones through QueueFileRequest and sends the closing one through
// CallFileRequest, whose answer can carry an error back. Most sender cases put the sender in an
// inner scope, so that whatever its destructor sends is already stored when the checks run.
struct SentRequest {
    BackupFileWReq header;
    std::string data;
    int nOperation = 0;
    bool bAnswered = false;  // sent with CallFileRequest
};

class RecordingQueue final : public IClientFileQueue {
public:
    bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) override
    {
        // The request is stored before the verdict is returned, so a refused post still counts in
        // m_Sent.
        Record(message, nOperation, false);
        return m_bAccept;
    }
    void CallFileRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation) override
    {
        Record(request, nOperation, true);
        // The cast to a reference throws std::bad_cast if the response is of another type, so a
        // wrong pairing cannot pass unnoticed.
        if (m_nAnswerError != 0)
            dynamic_cast<BackupFileW_Response_Msg&>(response).m_Error.SetError(m_nAnswerError, "answer", 0x301);
    }
    bool IsClientConnected() override { return true; }
    void CloseClientConnection() override {}

    std::string Stream() const
    {
        std::string all;
        for (const auto& sent : m_Sent)
            all += sent.data;
        return all;
    }

    std::vector<SentRequest> m_Sent;
    bool m_bAccept = true;
    long m_nAnswerError = 0;

private:
    void Record(const Abstract_Api_Structure& message, int nOperation, bool bAnswered)
    {
        const auto& request = dynamic_cast<const BackupFileW_Request_Msg&>(message);
        SentRequest sent;
        sent.header = request.m_Header;
        sent.nOperation = nOperation;
        sent.bAnswered = bAnswered;
        EXPECT_EQ(request.m_Items.size(), 1u);
        // EXPECT_EQ does not stop the case, so this test keeps front() from being called on an
        // empty list. The bytes are copied by length, which keeps zero bytes and leaves the stored
        // request independent of the sender's buffer.
        if (!request.m_Items.empty())
            sent.data.assign(request.m_Items.front().m_Data,
                             static_cast<size_t>(request.m_Items.front().m_nDataLength));
        m_Sent.push_back(sent);
    }
};

std::string Hex(const std::string& bytes)
{
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a signed char of 0x80 or more would shift to a negative index
    // into the digits.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

uint32_t FlagWord(const SentRequest& sent)
{
    return static_cast<uint32_t>(sent.header.m_nFlagWord);
}

TEST(SyncFileRecord, RecordBytesEqualTheHandBuiltLayout)
{
    SyncFileRecordFields fields;
    fields.nFileId = 0x01020304;
    fields.nAttributes = 0x20;
    fields.nBackupTime = 0x5F000000;
    fields.nFlags = 0x4001;
    fields.nFileSize = 0x0000000100000002ULL;
    fields.nStreamSize = 0x30;
    fields.nWord3 = 0xAABBCCDD;
    fields.nWord4 = 0x11223344;
    fields.nGeneration = 7;
    fields.nArchiveValue2 = 9;
    fields.nArchiveValue1 = 8;
    fields.nExtraFlags = 0x20;
    for (int i = 0; i < 16; ++i)
        fields.iv[i] = static_cast<unsigned char>(0xF0 + i);
    fields.sName = "a\xC3\xA9z";  // a, e acute, z: three characters

    std::string record;
    // The fixed part takes 72 bytes: four 32-bit words, two 64-bit sizes, six more words and the
    // 16 bytes of the iv. The name adds three 16-bit units and a 0 unit, 8 bytes, which makes 80.
    EXPECT_EQ(AppendSyncFileRecord(record, fields), 80u);
    // Numbers are stored with the lowest byte first, and the name goes from UTF-8 to 16-bit units,
    // so the two bytes C3 A9 become the one unit e900.
    const std::string expected =
        "04030201" "20000000" "0000005f" "01400000"
        "0200000001000000" "3000000000000000"
        "ddccbbaa" "44332211" "07000000" "09000000" "08000000" "20000000"
        "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
        "6100e9007a00" "0000";
    EXPECT_EQ(Hex(record), expected);

    // A name past the unit limit is cut to it, the 0 unit kept.
    fields.sName.assign(kSyncRecordNameUnits + 10, 'x');
    record.clear();
    EXPECT_EQ(AppendSyncFileRecord(record, fields), 74u + 2u * kSyncRecordNameUnits);
    // The explicit length of 4 is needed because the expected text holds zero bytes: the last 'x'
    // unit, then the 0 unit.
    EXPECT_EQ(record.substr(record.size() - 4), std::string("x\0\0\0", 4));
}

TEST(SyncFileRecord, ADirectoryWithoutVersionsIsOneAnsweredClosingRequestWithCountZero)
{
    auto pQueue = std::make_shared<RecordingQueue>();
    {
        CFileRecordSender sender(pQueue, 41, false, 1234, nullptr);
        sender.Finish(false);
    }
    // Exactly one request also shows that the destructor sends nothing more after Finish.
    ASSERT_EQ(pQueue->m_Sent.size(), 1u);
    const SentRequest& sent = pQueue->m_Sent[0];
    EXPECT_TRUE(sent.bAnswered);
    EXPECT_EQ(sent.nOperation, 2);
    EXPECT_EQ(FlagWord(sent), 0x80000000u);
    EXPECT_EQ(sent.header.m_dField4, 0.0);
    EXPECT_EQ(sent.header.m_nField7, 41);
    EXPECT_EQ(sent.header.m_nField12, 1234);
    EXPECT_TRUE(sent.data.empty());
    // The other header fields stay zero.
    EXPECT_EQ(sent.header.m_nFlags, 0);
    EXPECT_TRUE(sent.header.m_sFileName.empty());
    EXPECT_EQ(sent.header.m_nFileId, 0);
    EXPECT_EQ(sent.header.m_nGenId, 0);
}

TEST(SyncFileRecord, RecordsStraddleRequestsAndTheClosingOneCarriesTheCount)
{
    auto pQueue = std::make_shared<RecordingQueue>();
    std::string first(30000, 'a');
    std::string second(40000, 'b');
    // The pattern changes from byte to byte, so a block cut at the wrong offset shows up in the
    // comparison, which a run of one letter would hide.
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<char>(i * 7);
    {
        CFileRecordSender sender(pQueue, 5, true, 0, nullptr);
        EXPECT_TRUE(sender.Write(first.data(), first.size()));
        EXPECT_TRUE(sender.Write(second.data(), second.size()));
        // Each Write counts as one record, however many requests its bytes end up in; Finish sets
        // the count back to 0.
        EXPECT_EQ(sender.RecordCount(), 2);
        sender.Finish(false);
        EXPECT_EQ(sender.RecordCount(), 0);
    }
    ASSERT_EQ(pQueue->m_Sent.size(), 3u);
    const auto& sent = pQueue->m_Sent;
    // The first block: 30000 + 2800 bytes of the second record, posted.
    EXPECT_EQ(sent[0].data.size(), 32800u);
    EXPECT_EQ(sent[0].data.substr(30000), second.substr(0, 2800));
    EXPECT_FALSE(sent[0].bAnswered);
    EXPECT_EQ(sent[0].nOperation, 2);
    // Bit 0x40000000 comes from the sender's third argument and is set on posted requests too;
    // 0x80000000 marks the closing request, so the last one here carries both.
    EXPECT_EQ(FlagWord(sent[0]), 0x40000000u);
    EXPECT_EQ(sent[0].header.m_dField4, 0.0);
    EXPECT_EQ(sent[1].data.size(), 32800u);
    EXPECT_FALSE(sent[1].bAnswered);
    // The operation depends on the place in the stream: 2 for the first request, 0 for one in the
    // middle, 5 for the closing one. A stream of a single request uses 2, as the case without
    // versions shows.
    EXPECT_EQ(sent[1].nOperation, 0);
    // 70000 bytes make two blocks of 32800 and a rest of 4400.
    EXPECT_EQ(sent[2].data.size(), 70000u - 2 * 32800u);
    EXPECT_TRUE(sent[2].bAnswered);
    EXPECT_EQ(sent[2].nOperation, 5);
    EXPECT_EQ(FlagWord(sent[2]), 0xC0000000u);
    EXPECT_EQ(sent[2].header.m_dField4, 2.0);
    EXPECT_EQ(pQueue->Stream(), first + second);
}

TEST(SyncFileRecord, IncompleteClosingFlagsAndTheDestructorsClose)
{
    struct Case {
        bool bLast;
        bool bFinishIncomplete;  // else the sender goes with bytes in its block
        uint32_t nFlags;
    };
    // Bit 0 marks an incomplete stream. It is set by Finish(true), and equally when the sender is
    // destroyed with bytes in its block and no Finish, so leaving early is never reported as a
    // complete directory.
    const Case cases[] = {
        {false, true, 0x80000001u},
        {true, true, 0xC0000001u},
        {false, false, 0x80000001u},
        {true, false, 0xC0000001u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.bLast << " finish " << c.bFinishIncomplete);
        auto pQueue = std::make_shared<RecordingQueue>();
        {
            CFileRecordSender sender(pQueue, 3, c.bLast, 0, nullptr);
            sender.Write("abcd", 4);
            if (c.bFinishIncomplete)
                sender.Finish(true);
        }
        ASSERT_EQ(pQueue->m_Sent.size(), 1u);
        EXPECT_EQ(FlagWord(pQueue->m_Sent[0]), c.nFlags);
        EXPECT_TRUE(pQueue->m_Sent[0].bAnswered);
        EXPECT_EQ(pQueue->m_Sent[0].data, "abcd");
        EXPECT_EQ(pQueue->m_Sent[0].header.m_dField4, 1.0);
    }
}

TEST(SyncFileRecord, AnAnswerErrorGoesToTheSinkAndARefusedPostIsTold)
{
    auto pQueue = std::make_shared<RecordingQueue>();
    pQueue->m_nAnswerError = 4711;
    // Declared outside the sender's scope because the sink writes to it by reference and must not
    // outlive it.
    long nReported = 0;
    {
        CFileRecordSender sender(pQueue, 3, false, 0, [&](const CApiError& error) { nReported = error.m_nNumber; });
        pQueue->m_bAccept = false;
        // One byte more than a block forces a post during Write, so the refusal can be returned
        // from that call.
        std::string big(kSyncStreamBlock + 1, 'q');
        EXPECT_FALSE(sender.Write(big.data(), big.size()));
        sender.Finish(false);
    }
    EXPECT_EQ(nReported, 4711);
    // The closing request goes out even after the refusal, and its answer brings the 4711 to the
    // sink.
    ASSERT_EQ(pQueue->m_Sent.size(), 2u);
    EXPECT_EQ(pQueue->m_Sent[1].data, "");  // the cut-off rest is dropped
}

TEST(SyncFileRecord, TailsByDirectoryTypeAndBufferSizes)
{
    struct Tail {
        int64_t nType;
        uint64_t nFlags;
        SyncRecordTail tail;
    };
    // The content tail needs both the type and the flag 0x2000000: types 21 and 24 get it, while
    // type 4 with the same flag gets none.
    const Tail tails[] = {
        {13, 0, SyncRecordTail::kMailInfo}, {14, 0, SyncRecordTail::kMailInfo},
        {15, 0, SyncRecordTail::kMailInfo}, {17, 0, SyncRecordTail::kMailInfo},
        {16, 0, SyncRecordTail::kAs400},    {21, 0x2000000, SyncRecordTail::kContent},
        {24, 0x2000000, SyncRecordTail::kContent}, {22, 0, SyncRecordTail::kNone},
        {27, 0, SyncRecordTail::kAcl},      {30, 0, SyncRecordTail::kAcl},
        {32, 0, SyncRecordTail::kAcl},      {40, 0, SyncRecordTail::kAcl},
        {50, 0, SyncRecordTail::kAcl},      {56, 0, SyncRecordTail::kAcl},
        {68, 0, SyncRecordTail::kAcl},      {69, 0, SyncRecordTail::kNone},
        {29, 0, SyncRecordTail::kNone},     {4, 0x2000000, SyncRecordTail::kNone},
    };
    for (const Tail& t : tails)
        EXPECT_EQ(SyncRecordTailOf(t.nType, t.nFlags), t.tail) << "type " << t.nType;

    uint64_t nUnrounded = 0;
    EXPECT_EQ(SyncRecordBufferSize(0, 80, nUnrounded), 40960u);
    EXPECT_EQ(nUnrounded, 40000u);
    EXPECT_EQ(SyncRecordBufferSize(39920, 80, nUnrounded), 40960u);
    EXPECT_EQ(nUnrounded, 40000u);
    // Up to 40000 bytes of tail and record together the unrounded size stays 40000, as with 39920
    // + 80. One byte more switches to the sum plus 64: 39921 + 80 + 64 = 40065. Both round up to
    // 40960, a multiple of 1024, so only the unrounded value shows the switch.
    EXPECT_EQ(SyncRecordBufferSize(39921, 80, nUnrounded), 40960u);
    EXPECT_EQ(nUnrounded, 40065u);
    // An archived ACL of 60000 bytes: at least its length, the record and 64.
    const size_t nSize = SyncRecordBufferSize(60000, 80, nUnrounded);
    EXPECT_EQ(nUnrounded, 60144u);
    EXPECT_GE(nSize, 60144u);
    EXPECT_EQ(nSize % 1024, 0u);

    std::string out;
    AppendSyncInt32(out, 0);
    AppendSyncInt32(out, -2);
    // The second call appends after the first instead of replacing it, and -2 appears in two's
    // complement, lowest byte first.
    EXPECT_EQ(Hex(out), "00000000feffffff");
}

}  // namespace syncfilerecord_test
