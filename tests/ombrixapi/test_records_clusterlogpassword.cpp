// The cluster event log and password change messages (ombrixapi/operator/
// clusterlogpasswordmessages.h) through the message checks
// (common/recordcheck.h); their records run through their own families'
// checks (cluster, administration settings).  Then the bytes the consoles
// rely on: the fixed filter and count headers, an event item with its
// texts, the empty password change answer, and the passwords wiped with the
// message that read them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clusterlogpasswordmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClusterLogPasswordRows[] = {
    QV_MESSAGE_ROW(ChangePsw, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClusterLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& ClusterLogPasswordMessages()
{
    static CApiMessageTable s_Table({kClusterLogPasswordRows});
    return s_Table;
}

// The 128 bytes of a scrambled password field: a pattern without zeros.
Bytes PasswordBytes(unsigned char cFirst)
{
    Bytes bytes(128);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(cFirst + i % 200 + 1);
    return bytes;
}

bool ScrambledFieldIsZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(ClusterLogPassword, recordcheck::MessageCases(ClusterLogPasswordMessages()));

TEST(ClusterLogPasswordMessages, TableHasOneConsistentRowPerMessage)
{
    recordcheck::CheckMessageTable(ClusterLogPasswordMessages());
}

TEST(ClusterLogPasswordRecords, TheEventFilterIsTwentyFourBytesAndTheCountFour)
{
    // Every event of a period: any type (-1), any number, any node, no limit.
    ClusterLogReq filter;
    filter.m_nFromTime = (int64_t{1} << 32) + 1700000000;
    filter.m_nToTime = 1700086400;
    filter.m_nEventType = -1;
    ExpectWireSize(filter, 24);
    const Bytes bytes = WriteRecord(filter);
    EXPECT_EQ(ToHex(bytes), "6553f100" "65554280" "ffffffff" "00000000" "00000000" "00000000");
    ClusterLogReq back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nFromTime, 1700000000);
    EXPECT_EQ(back.m_nToTime, 1700086400);
    EXPECT_EQ(back.m_nEventType, -1);
    EXPECT_EQ(back.m_nMaxRows, 0);

    ClusterLogResp count;
    count.m_nCount = 0xFFFFFFFE;
    ExpectWireSize(count, 4);
    ClusterLogResp countBack;
    ASSERT_TRUE(ReadRecord(countBack, WriteRecord(count)));
    EXPECT_EQ(countBack.m_nCount, -2);
}

TEST(ClusterLogPasswordMessages, AnEventAnswerIsTheCountHeaderAndItsItemsInFieldOrder)
{
    ClusterLog_Response_Msg answer;
    answer.m_Header.m_nCount = 2;
    for (const char* pszText : {"Node joined", ""}) {
        ClusterLogList item;
        item.m_nEventTime = 1700000000;
        item.m_nSystemId = 7;
        item.m_nEventNumber = 3;
        item.m_nEventType = 2;
        item.m_sEventText = pszText;
        item.m_sIpAddress = "10.0.0.2";
        answer.m_Items.push_back(item);
    }
    const Bytes item0 = Concat(Concat(FromHex("6553f100" "00000007" "00000003" "00000002"),
                                      ByteCountedUnits("Node joined")),
                               ByteCountedUnits("10.0.0.2"));
    ExpectWireSize(answer.m_Items[0], item0.size());
    EXPECT_EQ(ToHex(WriteRecord(answer.m_Items[0])), ToHex(item0));

    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(static_cast<int64_t>(body.size()), answer.GetSize(nullptr, 3));
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 8)), "00000002" "00000002");
    ClusterLog_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nCount, 2);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_sEventText, "Node joined");
    EXPECT_EQ(back.m_Items[1].m_sEventText, "");
    EXPECT_EQ(back.m_Items[1].m_sIpAddress, "10.0.0.2");
    EXPECT_EQ(back.m_Items[1].m_nSystemId, 7);
}

TEST(ClusterLogPasswordMessages, APasswordChangeIsItsFixedHeaderAndItsAnswerTheCountZeroAlone)
{
    ChangePsw_Request_Msg request;
    const Bytes next = PasswordBytes(0x20);
    const Bytes current = PasswordBytes(0x60);
    memcpy(request.m_Header.m_wNewPassword, next.data(), 128);
    memcpy(request.m_Header.m_wCurrentPassword, current.data(), 128);
    strcpy(request.m_Header.m_szUserName, "backup");
    const Bytes body = WriteBody(request, 1);
    EXPECT_EQ(ToHex(body), ToHex(Concat(Concat(Concat(current, next), CountedUnits("backup")), FromHex("00000000"))));
    ChangePsw_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(memcmp(back.m_Header.m_wNewPassword, next.data(), 128), 0);
    EXPECT_EQ(memcmp(back.m_Header.m_wCurrentPassword, current.data(), 128), 0);
    EXPECT_STREQ(back.m_Header.m_szUserName, "backup");

    // The answer: no header fields, no items.
    ChangePsw_Response_Msg answer;
    EXPECT_TRUE(WriteBody(answer, 1).empty());
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "00000000");
}

TEST(ClusterLogPasswordMessages, BothPasswordsAreWipedWithTheMessageThatReadThem)
{
    const Bytes next = PasswordBytes(0x20);
    const Bytes current = PasswordBytes(0x60);
    Bytes body = Concat(Concat(current, next), CountedUnits("backup"));
    body = Concat(body, FromHex("00000000"));

    // A request read from the wire, and a record copied from its header:
    // each clears both fields when it goes.
    alignas(ChangePsw_Request_Msg) unsigned char storage[sizeof(ChangePsw_Request_Msg)];
    auto* pRequest = ::new (storage) ChangePsw_Request_Msg();
    ASSERT_TRUE(ReadBody(body, *pRequest, 1, TestChannelMode::OneByte).bExact);
    alignas(ChangePswReq) unsigned char copyStorage[sizeof(ChangePswReq)];
    auto* pCopy = ::new (copyStorage) ChangePswReq(pRequest->m_Header);
    const size_t nHeader = static_cast<size_t>(reinterpret_cast<unsigned char*>(&pRequest->m_Header) - storage);
    const size_t nNew = offsetof(ChangePswReq, m_wNewPassword);
    const size_t nCurrent = offsetof(ChangePswReq, m_wCurrentPassword);
    ASSERT_EQ(memcmp(storage + nHeader + nNew, next.data(), 128), 0);
    ASSERT_EQ(memcmp(copyStorage + nCurrent, current.data(), 128), 0);

    pRequest->~ChangePsw_Request_Msg();
    pCopy->~ChangePswReq();
    EXPECT_TRUE(ScrambledFieldIsZero(storage + nHeader + nNew, 128));
    EXPECT_TRUE(ScrambledFieldIsZero(storage + nHeader + nCurrent, 128));
    EXPECT_TRUE(ScrambledFieldIsZero(copyStorage + nNew, 128));
    EXPECT_TRUE(ScrambledFieldIsZero(copyStorage + nCurrent, 128));
}
