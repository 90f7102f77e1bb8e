// The file-transfer, resume and report records and their messages through
// the record and message checks (common/recordcheck.h), then what the client
// side relies on: the sizes of the headers, the wire forms of the data block
// and the 8-bit text, the error report built from an error record, and
// 64-bit values that travel as int32.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/filetransferrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kFileTransferRecords[] = {
    QV_RECORD_TYPE(BackupFileWReq),   QV_RECORD_TYPE(BackupFileWResp),     QV_RECORD_TYPE(BackupFileWList),
    QV_RECORD_TYPE(BackupFileReq),    QV_RECORD_TYPE(BackupFileResp),      QV_RECORD_TYPE(BackupFileList),
    QV_RECORD_TYPE(CompleteReq),      QV_RECORD_TYPE(CompleteResp),        QV_RECORD_TYPE(CompleteList),
    QV_RECORD_TYPE(ResumeFilesReq),   QV_RECORD_TYPE(ResumeFilesResp),     QV_RECORD_TYPE(ResumeFilesList),
    QV_RECORD_TYPE(ResumeAclBufferReq), QV_RECORD_TYPE(ResumeAclBufferResp), QV_RECORD_TYPE(ResumeAclBufferList),
    QV_RECORD_TYPE(ErrorReportReq),   QV_RECORD_TYPE(ErrorReportResp),     QV_RECORD_TYPE(ErrorReportList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kFileTransferRows[] = {
    QV_MESSAGE_ROW(BackupFileW, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BackupFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Complete, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ResumeFiles, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ResumeAclBuffer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ErrorReport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& FileTransferMessages() {
    static const CApiMessageTable s_Table({kFileTransferRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(FileTransfer, kFileTransferRecords);
QV_MESSAGE_CODEC_TESTS(FileTransfer, recordcheck::MessageCases(FileTransferMessages()));

TEST(FileTransferRecords, SizesAreTheFixedPartsPlusTheTexts) {
    // A text of n characters in a wstring takes 4 + 2n rounded up to 4.
    BackupFileWReq fileW;
    fileW.m_sFileName = "file.txt";
    BackupFileReq file;
    strcpy(file.m_szAuxBytes, "setup");
    ResumeFilesList resume;
    resume.m_sFileName = "dir";
    ErrorReportList report;
    report.m_sText = "No";
    BackupFileWList block;
    block.m_nDataLength = 5;

    struct Case {
        const char* pszRecord;
        int64_t nSize;
        int64_t nExpected;
    };
    const Case cases[] = {
        {"BackupFileWReq", apirecord::GetSize(fileW), 76 + (4 + 16)},
        {"BackupFileWResp", apirecord::GetSize(BackupFileWResp()), 0},
        {"BackupFileReq", apirecord::GetSize(file), 44 + 8 + 3 * 8},  // the text's 5 bytes rounded up to 8
        {"CompleteReq", apirecord::GetSize(CompleteReq()), 4},
        {"ResumeFilesList", apirecord::GetSize(resume), 104 + (4 + 8)},
        {"ResumeFilesReq", apirecord::GetSize(ResumeFilesReq()), 4},
        {"ResumeFilesResp", apirecord::GetSize(ResumeFilesResp()), 0},
        {"ResumeAclBufferReq", apirecord::GetSize(ResumeAclBufferReq()), 8},
        {"ResumeAclBufferResp", apirecord::GetSize(ResumeAclBufferResp()), 0},
        {"ErrorReportReq", apirecord::GetSize(ErrorReportReq()), 0},
        {"ErrorReportList", apirecord::GetSize(report), 12 + (4 + 4)},
        {"BackupFileWList", apirecord::GetSize(block), 4 + 8},
        {"BackupFileWList empty", apirecord::GetSize(BackupFileWList()), 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nSize, c.nExpected) << c.pszRecord;

    EXPECT_EQ(static_cast<int64_t>(WriteRecord(fileW).size()), 76 + 20);
    EXPECT_EQ(static_cast<int64_t>(WriteRecord(file).size()), 44 + 8 + 24);
}

TEST(FileTransferRecords, ResumedFileTravelsInItsFieldOrder) {
    // A file named with three characters: 104 fixed bytes and 4 + 6 + 2.
    ResumeFilesList item;
    item.m_nAppId = 1;
    item.m_nDirId = 2;
    item.m_nFileId = 3;
    item.m_nGenId = 4;
    item.m_dHeaderSize = 1.0;
    item.m_nHeaderWord31 = 5;
    item.m_nHeaderWord27 = 6;
    memset(item.m_Signature, 0x11, sizeof item.m_Signature);
    item.m_dProtSize = 2.0;
    item.m_dQvSize = 0.5;
    item.m_nStorageId = 7;
    item.m_sFileName = "a.b";
    item.m_nEncryption = 8;
    item.m_nCompression = 9;
    item.m_nFileFlags = 0x2000;
    item.m_nAclLength = 65601;
    item.m_nFlag = 10;
    memset(item.m_EncryptIv, 0x22, sizeof item.m_EncryptIv);
    const std::string sExpected = std::string("00000001" "00000002" "00000003" "00000004")  // ids
                                  + "3ff0000000000000" + "00000005" + "00000006"          // header size, words
                                  + std::string(32, '1')                                 // signature
                                  + "4000000000000000" + "3fe0000000000000" + "00000007"  // sizes, location
                                  + "00000006" + "0061002e0062" + "0000"                 // the name
                                  + "00000008" "00000009" "00002000" "00010041" "0000000a"  // header, flag
                                  + std::string(32, '2');                                // vector
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(bytes.size(), 116u);
    EXPECT_EQ(ToHex(bytes), sExpected);
    ResumeFilesList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_TRUE(apirecord::Equal(back, item));
}

TEST(FileTransferRecords, DataBlocksTravelCountedAndAreCutToTheirCapacity) {
    // An empty block is the length word 0 alone, and reads back empty.
    BackupFileWList empty;
    EXPECT_EQ(WriteRecord(empty), FromHex("00000000"));
    BackupFileWList back;
    back.m_nDataLength = 3;
    ASSERT_TRUE(ReadRecord(back, FromHex("00000000")));
    EXPECT_EQ(back.m_nDataLength, 0);

    // A block announced longer than 32800 bytes keeps 32800; the rest is
    // skipped and the next item starts right behind the value.  A file block
    // takes the kept length; an event block (Complete) the announced one, so
    // that its reader can refuse it whole.
    const Bytes data = Pattern(kMaxFileBlock + 7, 5);
    Bytes body;
    PutBE32(body, static_cast<uint32_t>(data.size()));
    body = Concat(std::move(body), data);
    body.push_back(0);  // fill to a multiple of 4
    PutBE32(body, 3);
    body = Concat(std::move(body), FromHex("414243 00"));
    auto readTwo = [&body, &data](auto* pFirst, auto* pSecond) {
        auto* pChannel = new CTestChannel();
        pChannel->Feed(body);
        XDRArchive archive(pChannel, 1024, 1024);
        archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
        int nFalse = 0;
        for (int nItem = 0; nItem < 2; ++nItem) {
            int32_t nField = 0;
            while (!(nItem == 0 ? apirecord::Read(*pFirst, nField, &archive)
                                : apirecord::Read(*pSecond, nField, &archive)))
                ASSERT_LT(++nFalse, 1000);
        }
        EXPECT_EQ(0, memcmp(pFirst->m_Data, data.data(), kMaxFileBlock));
        EXPECT_EQ(pSecond->m_nDataLength, 3);
        EXPECT_EQ(std::string(pSecond->m_Data, 3), "ABC");
        EXPECT_EQ(archive.m_nMessageRemaining, 0);
        EXPECT_FALSE(archive.m_bReadPastEnd || archive.m_bProtocolError);
    };
    {
        SCOPED_TRACE("file block");
        auto pFirst = std::make_unique<BackupFileWList>();
        auto pSecond = std::make_unique<BackupFileWList>();
        readTwo(pFirst.get(), pSecond.get());
        EXPECT_EQ(pFirst->m_nDataLength, kMaxFileBlock);
    }
    {
        SCOPED_TRACE("event block");
        auto pFirst = std::make_unique<CompleteList>();
        auto pSecond = std::make_unique<CompleteList>();
        readTwo(pFirst.get(), pSecond.get());
        EXPECT_EQ(pFirst->m_nDataLength, kMaxFileBlock + 7);
        // Written again it sends what it holds, and says so.
        const Bytes again = WriteRecord(*pFirst);
        ASSERT_EQ(again.size(), 4u + kMaxFileBlock);
        EXPECT_EQ(ToHex(Bytes(again.begin(), again.begin() + 4)), "00008020");
        EXPECT_EQ(apirecord::GetSize(*pFirst), static_cast<int64_t>(again.size()));
    }
}

TEST(FileTransferRecords, EightBitTextWithoutNulSendsItsFirst255Bytes) {
    // The 256-byte array holds no NUL at all: 255 bytes travel, with one fill
    // byte, and come back NUL-terminated.
    BackupFileReq file;
    memset(file.m_szAuxBytes, 'x', sizeof file.m_szAuxBytes);
    file.m_dFileSize = 1.0;
    const Bytes b = WriteRecord(file);
    ASSERT_EQ(b.size(), 44u + 256u + 24u);
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), FromHex("000000ff"));
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 267), Bytes(255, 'x'));
    EXPECT_EQ(b[267], 0);
    EXPECT_EQ(Bytes(b.begin() + 268, b.begin() + 276), FromHex("3ff0000000000000"));  // the size, 1.0

    BackupFileReq back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(std::string(back.m_szAuxBytes), std::string(255, 'x'));
    EXPECT_EQ(back.m_dFileSize, 1.0);
}

TEST(FileTransferRecords, ErrorReportSplitsTheTypeWordAsTheEventLog) {
    struct Case {
        int32_t nType;
        int64_t nSeverity;
        int64_t nCategory;
    };
    const Case cases[] = {
        {0x0307, 2, 7},    // an operating-system error
        {0x0104, 0, 4},    // information from the database
        {0x0201, 1, 1},    // a warning
        {0x0000, -1, 0},   // no class: as the event log stores it
        {0x0FFF, 6, 255},  // only bits 8 to 10 count
    };
    for (const Case& c : cases) {
        CApiError error;
        error.m_nType = c.nType;
        const ErrorReportList item = ErrorReportList::FromError(error);
        EXPECT_EQ(item.m_nSeverity, c.nSeverity) << std::hex << c.nType;
        EXPECT_EQ(item.m_nCategory, c.nCategory) << std::hex << c.nType;
    }

    // Type word 0x0307, number 2 (ENOENT), text "No": number, severity 2,
    // category 7, the text's byte count and its UTF-16 units.
    CApiError error;
    error.m_nType = 0x0307;
    error.m_nNumber = 2;
    error.m_sText = "No";
    EXPECT_EQ(WriteRecord(ErrorReportList::FromError(error)), FromHex("00000002 00000002 00000007 00000004 004e006f"));
}

TEST(FileTransferRecords, ErrorReportWithAClientCodeAboveTwoTo31RoundTrips) {
    // A client number such as 0xC0000001 travels as its 32 bits and comes
    // back sign-extended: the same low 32 bits, a negative 64-bit value.
    CApiError error;
    error.m_nType = 0x0301;
    error.m_nNumber = 0xC0000001;
    error.m_sText = "failed";
    ErrorReport_Request_Msg request;
    request.m_Items.push_back(ErrorReportList::FromError(error));

    auto* pOut = new CTestChannel();
    XDRArchive out(pOut, 1024, 1024);
    request.ResetWrite();
    ASSERT_TRUE(request.Write(&out, 3));
    ASSERT_TRUE(out.Flush());
    const Bytes body = pOut->TakeSent();
    EXPECT_EQ(body, FromHex("00000001 c0000001 00000002 00000001 0000000c 006600610069006c00650064"));
    EXPECT_EQ(request.GetSize(nullptr, 3), static_cast<int64_t>(body.size()));

    auto* pIn = new CTestChannel();
    pIn->Feed(body);
    XDRArchive in(pIn, 1024, 1024);
    in.m_nMessageRemaining = static_cast<int64_t>(body.size());
    ErrorReport_Request_Msg received;
    received.ResetRead();
    ASSERT_TRUE(received.Read(&in, 3));
    ASSERT_EQ(received.m_Items.size(), 1u);
    const ErrorReportList& item = received.m_Items[0];
    EXPECT_EQ(item.m_nErrorNumber, -0x3FFFFFFF);
    EXPECT_EQ(static_cast<uint32_t>(item.m_nErrorNumber), 0xC0000001u);
    EXPECT_EQ(item.m_nSeverity, 2);
    EXPECT_EQ(item.m_nCategory, 1);
    EXPECT_EQ(item.m_sText, "failed");
    EXPECT_EQ(received.m_nMessageId, 4290);
    EXPECT_EQ(received.m_nVersion, 1);
}

TEST(FileTransferRecords, Int64FieldsArriveAsTheirLow32BitsSignExtended) {
    struct Case {
        int64_t nSent;
        int64_t nReceived;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000, -0x80000000LL},
        {(1LL << 32) + 5, 5},
        {0xFFFFFFFF, -1},
        {-1, -1},
    };
    for (const Case& c : cases) {
        ResumeFilesList row;
        row.m_nAppId = row.m_nDirId = row.m_nFileId = row.m_nGenId = row.m_nStorageId = row.m_nFlag = c.nSent;
        ResumeFilesList back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(row)));
        for (int64_t n : {back.m_nAppId, back.m_nDirId, back.m_nFileId, back.m_nGenId, back.m_nStorageId, back.m_nFlag})
            EXPECT_EQ(n, c.nReceived) << std::hex << c.nSent;
    }

    // The last-block bit survives as a bit, not as the value that was set.
    BackupFileWReq header;
    header.m_nFlagWord = kLastFileBlock | 1;
    BackupFileWReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(header)));
    EXPECT_NE(back.m_nFlagWord, header.m_nFlagWord);
    EXPECT_NE(back.m_nFlagWord & kLastFileBlock, 0);
    EXPECT_EQ(back.m_nFlagWord & 0xFFFFFFFF, header.m_nFlagWord);
}

TEST(FileTransferRecords, ErrorReportMessageBytesAndLongTextCut) {
    // An error with type word 0x301, number 5 and an empty text: the count 1,
    // number 5, error type 2, category 1 and the text's length 0.
    CApiError error;
    error.m_nType = 0x0301;
    error.m_nNumber = 5;
    ErrorReport_Request_Msg request;
    request.m_Items.push_back(ErrorReportList::FromError(error));
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, API_FLAG_REQ_LIST)),
              "00000001" "00000005" "00000002" "00000001" "00000000");

    // A text past 7575 UTF-16 units travels as its first 7575.
    ErrorReportList report;
    report.m_sText = std::string(7600, 'e');
    const Bytes b = WriteRecord(report);
    ASSERT_EQ(b.size(), 12u + 4u + 15152u);
    EXPECT_EQ(ToHex(Bytes(b.begin() + 12, b.begin() + 16)), "00003b2e");  // 15150 bytes
    ErrorReportList back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(back.m_sText, std::string(7575, 'e'));

    // One announced with 7600 units is kept to 7575 and the next item reads
    // whole.
    Bytes body;
    PutBE32(body, 2);
    body = Concat(std::move(body), FromHex("00000001 00000002 00000003"));
    PutBE32(body, 15200);
    for (int i = 0; i < 7600; ++i) body = Concat(std::move(body), FromHex("0066"));
    body = Concat(std::move(body), FromHex("00000004 00000000 00000001 00000002 0041 0000"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        auto* pIn = new CTestChannel(eMode);
        pIn->Feed(body);
        XDRArchive in(pIn, 1024, 1024);
        in.m_nMessageRemaining = static_cast<int64_t>(body.size());
        ErrorReport_Request_Msg received;
        received.ResetRead();
        int nFalse = 0;
        while (!received.Read(&in, API_FLAG_REQ_LIST)) ASSERT_LT(++nFalse, 1000000);
        ASSERT_EQ(received.m_Items.size(), 2u);
        EXPECT_EQ(received.m_Items[0].m_sText, std::string(7575, 'f'));
        EXPECT_EQ(received.m_Items[1].m_nErrorNumber, 4);
        EXPECT_EQ(received.m_Items[1].m_sText, "A");
        EXPECT_EQ(in.m_nMessageRemaining, 0);
    }
}
