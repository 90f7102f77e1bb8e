// The upgrade messages (ombrixapi/operator/upgrademessages.h) through the
// record and message checks (common/recordcheck.h), then the bytes the
// consoles rely on: the rolling-upgrade headers of 20 bytes and the empty
// item of 44, the download answer of 28 bytes plus its chunk (4124 with a
// whole one), chunks that only fit whole (SetUpgradeChunk; an answer
// announcing a longer one is refused on reading), and a chunk whose read is
// cut off midway going on where it stopped, also in a clone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/operator/upgrademessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kUpgradeRecords[] = {
    QV_RECORD_TYPE(UpgradeReq),        QV_RECORD_TYPE(UpgradeResp),        QV_RECORD_TYPE(UpgradeList),
    QV_RECORD_TYPE(RollingUpgradeReq), QV_RECORD_TYPE(RollingUpgradeResp), QV_RECORD_TYPE(RollingUpgradeList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kUpgradeRows[] = {
    QV_MESSAGE_ROW(Upgrade, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RollingUpgrade, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& UpgradeMessageTable() {
    static const CApiMessageTable s_Table({kUpgradeRows});
    return s_Table;
}

// The download answer's bytes before its chunk: index, length, size 0,
// reserved, empty version.
Bytes DownloadAnswerHead(uint32_t nIndex, uint32_t nReadLen) {
    Bytes out = BE32Words({nIndex, nReadLen});
    PutBEDouble(out, 0.0);
    return Concat(std::move(out), BE32Words({0, 0}));
}

}  // namespace

QV_RECORD_CODEC_TESTS(UpgradeFamily, kUpgradeRecords);
QV_MESSAGE_CODEC_TESTS(UpgradeFamily, recordcheck::MessageCases(UpgradeMessageTable()));

TEST(UpgradeMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kUpgradeRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(UpgradeRecords, RollingUpgradeRecordsTakeTheirStatedBytes) {
    RollingUpgradeReq req;
    req.m_lSetDefault = 1;
    req.m_lUpgradePriority = 3;
    req.m_lPriorityPeriod = 7;
    req.m_lUpgradeStart = 1700000000;
    req.m_lUpgradeEnd = (int64_t{1} << 32) + 5;  // the low 32 bits only
    const std::string sReq = "00000001" "00000003" "00000007" "6553f100" "00000005";
    EXPECT_EQ(ToHex(WriteRecord(req)), sReq);
    ExpectWireSize(req, 20);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RollingUpgradeResp back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sReq), eMode));
        EXPECT_EQ(back.m_lSetDefault, 1);
        EXPECT_EQ(back.m_lDefaultPriority, 3);
        EXPECT_EQ(back.m_lUpgradeStart, 1700000000);
        EXPECT_EQ(back.m_lUpgradeEnd, 5);
    }
    ExpectWireSize(RollingUpgradeReq(), 20);
    ExpectWireSize(RollingUpgradeResp(), 20);
    ExpectWireSize(RollingUpgradeList(), 44);

    // A client item: the numbers and four texts in table order.
    RollingUpgradeList item;
    item.m_lAccountID = 17;
    item.m_sCompanyName = "Acme";
    item.m_lBoxID = 0x1234;
    item.m_sQvBoxNumber = "QB1";
    item.m_sDescription = "";
    item.m_sClientVersion = "13.2";
    item.m_lVersionState = -2;  // not four numbers
    item.m_lLastUpgrade = 100;
    item.m_lUpgradeStatus = 2;
    item.m_lUpgradePriority = 9;
    const Bytes expected = Concat(
        Concat(Concat(Concat(Concat(BE32Words({17}), ByteCountedUnits("Acme")), BE32Words({0x1234})),
                      ByteCountedUnits("QB1")),
               Concat(ByteCountedUnits(""), ByteCountedUnits("13.2"))),
        BE32Words({0xfffffffe, 100, 2, 9, 0}));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, 44 + 8 + 8 + 8);  // the texts' units, padded
}

TEST(UpgradeRecords, TheDownloadAnswerIs28BytesAndItsChunk) {
    ExpectWireSize(UpgradeResp(), 28);
    ExpectWireSize(UpgradeReq(), 16);

    // Chunk lengths and the bytes they take: padded to 4, 4096 whole.
    for (const int nLength : {0, 1, 1808, 4095, 4096}) {
        SCOPED_TRACE(nLength);
        const Bytes data = Pattern(static_cast<size_t>(nLength), 3);
        UpgradeResp resp;
        resp.m_lChunkIndex = 2;
        ASSERT_TRUE(SetUpgradeChunk(resp, data.data(), nLength));
        EXPECT_EQ(resp.m_lReadLen, nLength);
        const size_t nPadded = (static_cast<size_t>(nLength) + 3) / 4 * 4;
        ExpectWireSize(resp, 28 + nPadded);
        Bytes expected = Concat(DownloadAnswerHead(2, static_cast<uint32_t>(nLength)), BE32(static_cast<uint32_t>(nLength)));
        expected = Concat(std::move(expected), data);
        expected.resize(28 + nPadded, 0);
        const Bytes written = WriteRecord(resp);
        EXPECT_EQ(ToHex(written), ToHex(expected));
        for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
            auto pBack = std::make_unique<UpgradeResp>();
            ASSERT_TRUE(ReadRecord(*pBack, written, eMode));
            EXPECT_EQ(recordcheck::DifferentFields(UpgradeResp::Layout(), &resp, pBack.get()), "");
        }
    }
    UpgradeResp whole;
    const Bytes data = Pattern(kUpgradeChunkSize, 1);
    ASSERT_TRUE(SetUpgradeChunk(whole, data.data(), kUpgradeChunkSize));
    ExpectWireSize(whole, 4124);

    // A query's answer: a newer package, its size and version, no chunk.
    UpgradeResp query;
    query.m_lChunkIndex = 1;
    query.m_dFileSize = 10000;
    query.m_sNewVersion = "14.2.0.0";
    Bytes expected = BE32Words({1, 0});
    PutBEDouble(expected, 10000.0);
    expected = Concat(Concat(Concat(std::move(expected), BE32Words({0})), ByteCountedUnits("14.2.0.0")),
                      BE32Words({0}));
    EXPECT_EQ(ToHex(WriteRecord(query)), ToHex(expected));
    ExpectWireSize(query, 28 + 16);

    // The request: platform, chunk, size, version.
    UpgradeReq req;
    req.m_lPlatform = kUpgradePlatformLinux;
    req.m_lChunkIndex = -1;
    req.m_lFileSize = 0;
    req.m_sVersion = "14.1.0.0";
    EXPECT_EQ(ToHex(WriteRecord(req)),
              ToHex(Concat(BE32Words({9, 0xffffffff, 0}), ByteCountedUnits("14.1.0.0"))));
}

TEST(UpgradeRecords, OnlyAChunkThatFitsIsTakenOnEitherSide) {
    // Filling: a length outside 0 to 4096 is refused and leaves no chunk.
    const Bytes data = Pattern(kUpgradeChunkSize + 1, 2);
    struct Case {
        int64_t nLength;
        bool bTaken;
    };
    for (const Case& c : {Case{-1, false}, Case{0, true}, Case{kUpgradeChunkSize, true},
                          Case{kUpgradeChunkSize + 1, false}, Case{int64_t{1} << 32, false}}) {
        SCOPED_TRACE(c.nLength);
        auto pResp = std::make_unique<UpgradeResp>();
        SetUpgradeChunk(*pResp, data.data(), 5);  // something held before
        EXPECT_EQ(SetUpgradeChunk(*pResp, data.data(), c.nLength), c.bTaken);
        const int64_t nHeld = c.bTaken ? c.nLength : 0;
        EXPECT_EQ(pResp->m_nChunkLen, nHeld);
        EXPECT_EQ(pResp->m_lReadLen, nHeld);
        EXPECT_EQ(ToHex(WriteRecord(*pResp)).size(), 2 * (28 + static_cast<size_t>(nHeld)));
        EXPECT_TRUE(UpgradeChunkIsWhole(*pResp));
    }

    // Reading: a chunk announced one byte longer than 4096.  The record
    // keeps 4096 bytes and the announced length, and reads in step; the
    // answer refuses it whole, with the chunk left empty.
    Bytes body = Concat(DownloadAnswerHead(0, kUpgradeChunkSize + 1), BE32(kUpgradeChunkSize + 1));
    body = Concat(std::move(body), data);
    body.resize(body.size() + 3, 0);
    auto pRecord = std::make_unique<UpgradeResp>();
    ASSERT_TRUE(ReadRecord(*pRecord, body));
    EXPECT_EQ(pRecord->m_nChunkLen, kUpgradeChunkSize + 1);
    EXPECT_EQ(0, memcmp(pRecord->m_abChunk, data.data(), kUpgradeChunkSize));
    EXPECT_FALSE(UpgradeChunkIsWhole(*pRecord));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        Upgrade_Response_Msg answer;
        const BodyRead read = ReadBody(body, answer, kHeaderPart, eMode);
        EXPECT_TRUE(read.bComplete);
        EXPECT_TRUE(read.bProtocolError);
        EXPECT_EQ(answer.m_Header.m_nChunkLen, 0);
        EXPECT_EQ(std::string(answer.m_Header.m_abChunk, kUpgradeChunkSize), std::string(kUpgradeChunkSize, '\0'));
    }
    // The same answer with a whole chunk is taken.
    Bytes fits = Concat(DownloadAnswerHead(0, kUpgradeChunkSize), BE32(kUpgradeChunkSize));
    fits = Concat(std::move(fits), Bytes(data.begin(), data.begin() + kUpgradeChunkSize));
    Upgrade_Response_Msg answer;
    ASSERT_TRUE(ReadBody(fits, answer, kHeaderPart).bExact);
    EXPECT_EQ(answer.m_Header.m_nChunkLen, kUpgradeChunkSize);

    // An over-long length set by hand never crosses: it goes out cut to
    // 4096, as sized.
    auto pHand = std::make_unique<UpgradeResp>();
    memcpy(pHand->m_abChunk, data.data(), kUpgradeChunkSize);
    pHand->m_nChunkLen = kUpgradeChunkSize + 100;
    ExpectWireSize(*pHand, 4124);
}

TEST(UpgradeRecords, AChunkCutOffMidwayReadsOnWhereItStoppedAlsoInAClone) {
    Upgrade_Response_Msg sent;
    const Bytes data = Pattern(kUpgradeChunkSize, 9);
    sent.m_Header.m_lChunkIndex = 7;
    ASSERT_TRUE(SetUpgradeChunk(sent.m_Header, data.data(), kUpgradeChunkSize));
    const Bytes body = WriteBody(sent, kHeaderPart);
    ASSERT_EQ(body.size(), 4124u);

    for (const size_t nCut : {size_t{30}, size_t{1000}, size_t{4000}, size_t{4123}}) {
        SCOPED_TRACE(nCut);
        auto* pChannel = new CTestChannel();
        XDRArchive archive(pChannel, 1024, 1024);
        archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
        pChannel->Feed(body.data(), nCut);
        Upgrade_Response_Msg answer;
        for (int i = 0; i < 100; ++i)
            ASSERT_FALSE(answer.Read(&archive, kHeaderPart));
        // The rest arrives; the clone goes on reading where the answer stopped.
        std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
        auto* pCopy = dynamic_cast<Upgrade_Response_Msg*>(pClone.get());
        ASSERT_NE(pCopy, nullptr);
        pChannel->Feed(body.data() + nCut, body.size() - nCut);
        bool bDone = false;
        for (int i = 0; i < 1000 && !bDone; ++i)
            bDone = pCopy->Read(&archive, kHeaderPart);
        ASSERT_TRUE(bDone);
        EXPECT_EQ(archive.m_nMessageRemaining, 0);
        EXPECT_FALSE(archive.m_bProtocolError || archive.m_bReadPastEnd);
        EXPECT_EQ(recordcheck::DifferentFields(UpgradeResp::Layout(), &sent.m_Header, &pCopy->m_Header), "");
    }
}

TEST(UpgradeRecords, BodiesCarryOnlyTheirOperationsParts) {
    // Upgrade: header to header, never a count.
    Upgrade_Request_Msg download;
    download.m_Header.m_lPlatform = kUpgradePlatformWindows;
    download.m_Header.m_lChunkIndex = 2;
    download.m_Header.m_lFileSize = 10000;
    download.m_Header.m_sVersion = "14.2.0.0";
    download.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(download, kHeaderPart)),
              ToHex(Concat(BE32Words({8, 2, 10000}), ByteCountedUnits("14.2.0.0"))));

    // RollingUpgrade 0: the header and the clients, of which the box id counts.
    RollingUpgrade_Request_Msg priority;
    priority.m_Header.m_lUpgradePriority = 4;
    priority.m_Items.resize(2);
    priority.m_Items[0].m_lBoxID = 11;
    priority.m_Items[1].m_lBoxID = 12;
    const Bytes item0 = Concat(Concat(BE32Words({0, 0, 11}), BE32Words({0, 0, 0})), BE32Words({0, 0, 0, 0, 0}));
    const Bytes item1 = Concat(Concat(BE32Words({0, 0, 12}), BE32Words({0, 0, 0})), BE32Words({0, 0, 0, 0, 0}));
    const Bytes body = Concat(Concat(Concat(BE32Words({0, 4, 0, 0, 0}), BE32Words({2})), item0), item1);
    EXPECT_EQ(ToHex(WriteBody(priority, kHeaderPart | kItemsPart)), ToHex(body));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RollingUpgrade_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kHeaderPart | kItemsPart, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lUpgradePriority, 4);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[1].m_lBoxID, 12);
    }
    // RollingUpgrade 3's answer: the header alone.
    RollingUpgrade_Response_Msg none;
    none.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(none, kHeaderPart)), ToHex(BE32Words({0, 0, 0, 0, 0})));
}
