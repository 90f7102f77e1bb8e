// The restore request records and their messages through the record and
// message checks (common/recordcheck.h), then the bytes a client sends: the
// request's header field by field, a file-level restore item, ids above
// 2^31 - 1, the key blocks cleared when a request goes away, names sent
// longer than their fields (a media order's too), and a resume list whose
// read stops inside an item.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/restorerecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kRestoreRecords[] = {
    QV_RECORD_TYPE(RestoreReqFilesReq), QV_RECORD_TYPE(RestoreReqFilesResp), QV_RECORD_TYPE(RestoreReqFilesList),
    QV_RECORD_TYPE(RestoreRequestReq),  QV_RECORD_TYPE(RestoreRequestResp),  QV_RECORD_TYPE(RestoreRequestList),
    QV_RECORD_TYPE(RestoreReqFLRReq),   QV_RECORD_TYPE(RestoreReqFLRResp),   QV_RECORD_TYPE(RestoreReqFLRList),
    QV_RECORD_TYPE(RestoreResumeFilesReq), QV_RECORD_TYPE(RestoreResumeFilesResp),
    QV_RECORD_TYPE(RestoreResumeFilesList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kRestoreRows[] = {
    QV_MESSAGE_ROW(RestoreRequest, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreReqFiles, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreReqFLR, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreResumeFiles, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& RestoreMessages() {
    static const CApiMessageTable s_Table({kRestoreRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Restore, kRestoreRecords);
QV_MESSAGE_CODEC_TESTS(Restore, recordcheck::MessageCases(RestoreMessages()));

TEST(RestoreMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kRestoreRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(RestoreRecords, RequestHeaderTravelsFieldByFieldIn308BytesPlusItsTexts) {
    RestoreRequestReq request;
    request.m_nBackupSetId = 3;
    request.m_sBackupSetName = "Set";
    request.m_nSyncTime = 0x5F5E1000;
    request.m_nOptions = kRestoreOptMediaOrder;
    request.m_nField5 = 5;
    request.m_nField6 = 6;
    request.m_nField7 = 7;
    strcpy(request.m_szUserName, "ann");
    request.m_nRequestOptions = 2;
    request.m_nStrictSync = 1;
    request.m_nRequestKind = kRestoreKindNativeTransfer;
    request.m_nRestoreReason = 9;
    request.m_nKeyValue1 = -1;
    request.m_nKeyValue2 = 16;
    request.m_KeyBlock1[0] = 16;
    memset(request.m_KeyBlock1 + 1, 0xAA, 16);
    request.m_nRestoreThreads = 5;

    const std::string sExpected =
        "00000003"                              // 1 set id
        "00000006" "005300650074" "0000"        // 2 name: 6 bytes of UTF-16, filled to 8
        "5f5e1000"                              // 3 synchronisation time
        "00000800"                              // 4 options
        "00000005" "00000006" "00000007"        // 5-7
        "00000003" "0061006e006e" "0000"        // 8 user name: 3 units
        "00000000"                              // 9 media: empty
        "00000002" "00000001" "00000004"        // 10-12
        "00000009" "ffffffff" "00000010"        // 13-15
        "10" + std::string(32, 'a') + std::string(2 * 111, '0') +  // 16: length byte, 16 key bytes, zeros
        std::string(2 * 128, '0') +             // 17
        "00000000"                              // 18 archive text: empty
        "00000005";                             // 19 restore threads
    EXPECT_EQ(ToHex(WriteRecord(request)), sExpected);
    ExpectWireSize(request, 308 + 12 + 12 + 4 + 4);
    ExpectWireSize(RestoreRequestReq(), 308 + 4 * 4);

    RestoreRequestReq back;
    ASSERT_TRUE(ReadRecord(back, FromHex(sExpected)));
    EXPECT_TRUE(apirecord::Equal(back, request));
}

TEST(RestoreRecords, StatedSizesOfTheOtherRecords) {
    ExpectWireSize(RestoreRequestList(), 20 + 4 + 4);
    ExpectWireSize(RestoreReqFilesReq(), 24 + 4);
    ExpectWireSize(RestoreReqFilesList(), 16);
    ExpectWireSize(RestoreReqFLRReq(), 8);
    ExpectWireSize(RestoreReqFLRList(), 24);
    ExpectWireSize(RestoreRequestResp(), 0);
    ExpectWireSize(RestoreReqFilesResp(), 0);
    ExpectWireSize(RestoreReqFLRResp(), 0);
    ExpectWireSize(RestoreResumeFilesReq(), 8);
    ExpectWireSize(RestoreResumeFilesResp(), 0);
    ExpectWireSize(RestoreResumeFilesList(), 2 * 8 + 20);
}

TEST(RestoreRecords, ResumeEntryIsFiveInt32AndTwoDoublesInFieldOrder) {
    RestoreResumeFilesList entry;
    entry.m_nReserved1 = 1;
    entry.m_nReserved2 = 2;
    entry.m_nFileId = 0x80000003LL;
    entry.m_nGeneration = 4;
    entry.m_dBlockStart = -1.0;
    entry.m_dReceived = 3.0;
    entry.m_nReserved3 = 7;
    const Bytes bytes = WriteRecord(entry);
    EXPECT_EQ(ToHex(bytes), "00000001" "00000002" "80000003" "00000004" "bff0000000000000" "4008000000000000"
                            "00000007");
    RestoreResumeFilesList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nFileId, -2147483645LL);
    EXPECT_EQ(back.m_nGeneration, 4);
    EXPECT_EQ(back.m_dBlockStart, -1.0);
    EXPECT_EQ(back.m_dReceived, 3.0);
    EXPECT_EQ(back.m_nReserved3, 7);
}

TEST(RestoreMessages, AResumeListReadThatStopsInsideAnItemGoesOnThereAndTakesTheItemOnce) {
    RestoreResumeFiles_Request_Msg sent;
    sent.m_Header.m_nReserved1 = 1;
    for (int64_t nFile : {7, 8}) {
        RestoreResumeFilesList& entry = sent.m_Items.emplace_back();
        entry.m_nFileId = nFile;
        entry.m_nGeneration = 2;
        entry.m_dBlockStart = -1.0;
        entry.m_dReceived = 3.0 * static_cast<double>(nFile);
        entry.m_nReserved3 = 5;
    }
    const Bytes body = recordcheck::WriteMessage(sent, 3);
    ASSERT_EQ(body.size(), 8u + 4u + 2u * 36u);
    // Header, count, then the first item's five fields (24 bytes) and half
    // of its sixth (the resume position, a double); then a cut inside the
    // second item's sixth field too.
    const size_t nFirstCut = 8 + 4 + 24 + 4;
    const size_t nSecondCut = 8 + 4 + 36 + 24 + 6;
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        SCOPED_TRACE(static_cast<int>(eMode));
        auto* pChannel = new CTestChannel(eMode);
        XDRArchive archive(pChannel, 1024, 1024);
        archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
        RestoreResumeFiles_Request_Msg received;
        received.ResetRead();
        size_t nFed = 0;
        for (size_t nCut : {nFirstCut, nSecondCut, body.size()}) {
            pChannel->Feed(body.data() + nFed, nCut - nFed);
            nFed = nCut;
            bool bDone = false;
            for (int n = 0; n < 1000 && !bDone; ++n)
                bDone = received.Read(&archive, 3);
            EXPECT_EQ(bDone, nCut == body.size()) << nCut;
            // The fields before the cut are taken; the one cut waits whole.
            EXPECT_EQ(pChannel->Pending(), nCut == nFirstCut ? 4u : nCut == nSecondCut ? 6u : 0u);
            // An item joins the list once, when its last field is in.
            EXPECT_EQ(received.m_Items.size(), nCut == nFirstCut ? 0u : nCut == nSecondCut ? 1u : 2u);
        }
        ASSERT_EQ(received.m_Items.size(), 2u);
        for (size_t n = 0; n < 2; ++n)
            EXPECT_TRUE(apirecord::Equal(received.m_Items[n], sent.m_Items[n])) << n;
        EXPECT_EQ(received.m_Items[1].m_dReceived, 24.0);
        EXPECT_EQ(archive.m_nMessageRemaining, 0);
    }
}

TEST(RestoreRecords, FileLevelItemIsTwoInt32AndTwoDoublesAndLargeIdsArriveNegative) {
    // The client's ids are 32-bit on the wire: 2^31 + 5 arrives as -(2^31 - 5).
    RestoreReqFLRList item;
    item.m_nFileId = 0x80000005LL;
    item.m_nGenOrFlags = 0x4000;
    item.m_dStart = -1.0;
    item.m_dLength = 4096.0;
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), "80000005" "00004000" "bff0000000000000" "40b0000000000000");

    RestoreReqFLRList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nFileId, -2147483643LL);
    EXPECT_EQ(back.m_nGenOrFlags, 0x4000);
    EXPECT_EQ(back.m_dStart, -1.0);
    EXPECT_EQ(back.m_dLength, 4096.0);

    // The same for the other families' ids.
    RestoreReqFilesList file;
    file.m_nFileId = 0xFFFFFFFFLL;
    file.m_nGeneration = 0x80000000LL;
    RestoreReqFilesList fileBack;
    ASSERT_TRUE(ReadRecord(fileBack, WriteRecord(file)));
    EXPECT_EQ(fileBack.m_nFileId, -1);
    EXPECT_EQ(fileBack.m_nGeneration, INT32_MIN);
    RestoreRequestReq request;
    request.m_nBackupSetId = 0x80000000LL;
    RestoreRequestReq requestBack;
    ASSERT_TRUE(ReadRecord(requestBack, WriteRecord(request)));
    EXPECT_EQ(requestBack.m_nBackupSetId, INT32_MIN);
}

TEST(RestoreRecords, KeyBlocksAreClearedWhenTheRequestGoesAway) {
    alignas(RestoreRequestReq) unsigned char storage[sizeof(RestoreRequestReq)];
    auto* pRequest = ::new (storage) RestoreRequestReq();
    memset(pRequest->m_KeyBlock1, 0x5C, sizeof pRequest->m_KeyBlock1);
    memset(pRequest->m_KeyBlock2, 0x3A, sizeof pRequest->m_KeyBlock2);
    RestoreRequestReq copy = *pRequest;  // a copy keeps them while it lives
    pRequest->~RestoreRequestReq();
    for (size_t nOffset : {offsetof(RestoreRequestReq, m_KeyBlock1), offsetof(RestoreRequestReq, m_KeyBlock2)})
        EXPECT_EQ(ToHex(storage + nOffset, 128), std::string(256, '0')) << nOffset;
    EXPECT_EQ(static_cast<unsigned char>(copy.m_KeyBlock2[127]), 0x3A);
}

namespace {

// A counted UTF-16 text as a client sends it: n units of one letter, filled
// to a multiple of 4.
Bytes Units(size_t n, char c)
{
    return CountedUnits(std::string(n, c));
}

// The bytes of an empty record with the empty values at the given offsets
// (4 bytes each, in ascending order) replaced by the texts.
Bytes WithTexts(const Bytes& empty, const std::vector<std::pair<size_t, Bytes>>& texts)
{
    Bytes out;
    size_t nFrom = 0;
    for (const auto& [nOffset, text] : texts) {
        out.insert(out.end(), empty.begin() + static_cast<std::ptrdiff_t>(nFrom),
                   empty.begin() + static_cast<std::ptrdiff_t>(nOffset));
        out = Concat(std::move(out), text);
        nFrom = nOffset + 4;
    }
    out.insert(out.end(), empty.begin() + static_cast<std::ptrdiff_t>(nFrom), empty.end());
    return out;
}

}  // namespace

TEST(RestoreRecords, OverlongNamesArriveCutToTheirFieldsAndTheFieldsAfterThemStayInPlace) {
    // The user name (after set id, name text and five numbers) and the media
    // name right behind it; the request options after them are read as sent.
    RestoreRequestReq empty;
    empty.m_nRequestOptions = 77;
    const Bytes bytes = WithTexts(WriteRecord(empty), {{28, Units(25, 'u')}, {32, Units(20, 'm')}});
    RestoreRequestReq request;
    ASSERT_TRUE(ReadRecord(request, bytes));
    EXPECT_EQ(std::string(request.m_szUserName), std::string(20, 'u'));
    EXPECT_EQ(std::string(request.m_szMedia), std::string(15, 'm'));
    EXPECT_EQ(request.m_nRequestOptions, 77);

    // A media order's change: mailing address, person and telephone.
    CDRstRequestReq emptyOrder;
    emptyOrder.m_nField6 = 5;
    const Bytes order =
        WithTexts(WriteRecord(emptyOrder), {{8, Units(100, 'a')}, {12, Units(40, 'p')}, {16, Units(21, 't')}});
    CDRstRequestReq change;
    ASSERT_TRUE(ReadRecord(change, order));
    EXPECT_EQ(std::string(change.m_szMailing), std::string(81, 'a'));
    EXPECT_EQ(std::string(change.m_szPerson), std::string(31, 'p'));
    EXPECT_EQ(std::string(change.m_szTelephone), std::string(20, 't'));
    EXPECT_EQ(change.m_nField6, 5);
}
