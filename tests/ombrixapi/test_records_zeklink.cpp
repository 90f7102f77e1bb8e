// The archiving link's records and message set (ombrixapi/zek/): every
// record and message through the shared checks (common/recordcheck.h), the
// bytes the archiving server relies on (the login's system id and cookie,
// the cut texts of the certificate question and the client list), and the
// set's classification and factory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "ombrixapi/zek/zekmessageset.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace zeklinkrecords {
namespace {

const recordcheck::RecordType kZekLinkRecords[] = {
    QV_RECORD_TYPE(ZekLoginReq),
    QV_RECORD_TYPE(ZekLoginResp),
    QV_RECORD_TYPE(ZekLoginList),
    QV_RECORD_TYPE(ZekCheckVerReq),
    QV_RECORD_TYPE(ZekCheckVerResp),
    QV_RECORD_TYPE(ZekCheckVerList),
    QV_RECORD_TYPE(ZekListUnregSystemsReq),
    QV_RECORD_TYPE(ZekListUnregSystemsResp),
    QV_RECORD_TYPE(ZekListUnregSystemsList),
    QV_RECORD_TYPE(ZekCertificateReq),
    QV_RECORD_TYPE(ZekCertificateResp),
    QV_RECORD_TYPE(ZekCertificateList),
    QV_RECORD_TYPE(ZekUpdateClientStatusReq),
    QV_RECORD_TYPE(ZekUpdateClientStatusResp),
    QV_RECORD_TYPE(ZekUpdateClientStatusList),
    QV_RECORD_TYPE(ZekUpdateClientStatus_v2Req),
    QV_RECORD_TYPE(ZekUpdateClientStatus_v2Resp),
    QV_RECORD_TYPE(ZekUpdateClientStatus_v2List),
    QV_RECORD_TYPE(ZekJobDataQueueReq),
    QV_RECORD_TYPE(ZekJobDataQueueResp),
    QV_RECORD_TYPE(ZekJobDataQueueList),
    QV_RECORD_TYPE(ZekJobTerminatedReq),
    QV_RECORD_TYPE(ZekJobTerminatedResp),
    QV_RECORD_TYPE(ZekJobTerminatedList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kZekLinkRows[] = {
    QV_MESSAGE_ROW(ZekLogin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekCheckVer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekListUnregSystems, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekCertificate, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekUpdateClientStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekUpdateClientStatus_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ZekLinkMessages()
{
    static const CApiMessageTable s_Table({kZekLinkRows});
    return s_Table;
}

Bytes Cookie(unsigned char cFirst)
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(cFirst + i);
    return cookie;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekLink, kZekLinkRecords);
QV_MESSAGE_CODEC_TESTS(ZekLink, recordcheck::MessageCases(ZekLinkMessages()));

TEST(ZekLinkRecords, TheLoginCarriesTheSystemIdAndTheSixteenCookieBytes)
{
    ZekLoginReq login;
    login.m_lSystemId = (int64_t{1} << 32) + 7;  // its low 32 bits only
    const Bytes cookie = Cookie(0xA0);
    login.m_nCookieLen = 16;
    memcpy(login.m_abCookie, cookie.data(), cookie.size());
    ExpectWireSize(login, 24);
    EXPECT_EQ(ToHex(WriteRecord(login)), "00000007" "00000010" + ToHex(cookie));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ZekLoginReq back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(login), eMode));
        EXPECT_EQ(back.m_lSystemId, 7);
        ASSERT_EQ(back.m_nCookieLen, 16);
        EXPECT_EQ(Bytes(back.m_abCookie, back.m_abCookie + 16), cookie);
    }
    // The answer has no body at all.
    ExpectWireSize(ZekLoginResp(), 0);
}

TEST(ZekLinkRecords, ACookieIsClearedWhenItsRecordGoes)
{
    alignas(ZekLoginReq) unsigned char login[sizeof(ZekLoginReq)];
    auto* pLogin = ::new (login) ZekLoginReq();
    memset(pLogin->m_abCookie, 0x5A, sizeof pLogin->m_abCookie);
    pLogin->~ZekLoginReq();
    const size_t nLogin = offsetof(ZekLoginReq, m_abCookie);
    EXPECT_EQ(Bytes(login + nLogin, login + nLogin + 256), Bytes(256, 0));

    alignas(ZekListUnregSystemsList) unsigned char item[sizeof(ZekListUnregSystemsList)];
    auto* pItem = ::new (item) ZekListUnregSystemsList();
    memset(pItem->m_abCookie, 0x5A, sizeof pItem->m_abCookie);
    pItem->~ZekListUnregSystemsList();
    const size_t nItem = offsetof(ZekListUnregSystemsList, m_abCookie);
    EXPECT_EQ(Bytes(item + nItem, item + nItem + 256), Bytes(256, 0));
}

TEST(ZekLinkRecords, FixedTextsAreCutToTheirCharacterLimits)
{
    // The certificate question: 10 characters of the account, 12 of the
    // client number.
    ZekCertificateReq question;
    strcpy(question.m_szAccountNum, "ABCDEFGHIJK");
    strcpy(question.m_szClientNum, "0123456789012");
    question.m_lFromTime = 100;
    question.m_lToTime = 200;
    EXPECT_EQ(ToHex(WriteRecord(question)), ToHex(Concat(Concat(CountedUnits("ABCDEFGHIJ"), CountedUnits("012345678901")),
                                                        BE32Words({0, 100, 200}))));
    ZekCertificateReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(question)));
    EXPECT_STREQ(back.m_szAccountNum, "ABCDEFGHIJ");
    EXPECT_STREQ(back.m_szClientNum, "012345678901");

    // The client list: a 13-character serial number travels as its first 12
    // in the first form and whole in the second.
    ZekUpdateClientStatusList client;
    client.m_lBoxId = 5;
    strcpy(client.m_szSnum, "ABCDEFGHIJKLM");
    client.m_lType = 2;
    client.m_sDescription = "d";
    client.m_lFlags = 3;
    EXPECT_EQ(ToHex(WriteRecord(client)),
              ToHex(Concat(Concat(Concat(BE32(5), CountedUnits("ABCDEFGHIJKL")), Concat(BE32(2), ByteCountedUnits("d"))),
                           BE32(3))));
    // A reader keeps 12 characters of a longer serial number too.
    const Bytes longSerial =
        Concat(Concat(Concat(BE32(5), CountedUnits("ABCDEFGHIJKLM")), Concat(BE32(2), ByteCountedUnits("d"))),
               BE32(3));
    ZekUpdateClientStatusList clientBack;
    ASSERT_TRUE(ReadRecord(clientBack, longSerial, TestChannelMode::OneByte));
    EXPECT_STREQ(clientBack.m_szSnum, "ABCDEFGHIJKL");
    EXPECT_EQ(clientBack.m_sDescription, "d");
    EXPECT_EQ(clientBack.m_lFlags, 3);

    ZekUpdateClientStatus_v2List client2;
    client2.m_lBoxId = 5;
    client2.m_lType = 2;
    client2.m_sDescription = "d";
    client2.m_lFlags = 3;
    client2.m_sAccountNum = "A1";
    client2.m_sSnum = "ABCDEFGHIJKLM";
    EXPECT_EQ(ToHex(WriteRecord(client2)),
              ToHex(Concat(Concat(Concat(BE32Words({5, 2}), ByteCountedUnits("d")), Concat(BE32(3), ByteCountedUnits("A1"))),
                           ByteCountedUnits("ABCDEFGHIJKLM"))));
}

TEST(ZekLinkRecords, AnOverlongAnsweredCookieKeepsItsFirst256Bytes)
{
    Bytes body = BE32Words({1, 0});  // count 1, system id 0 ...
    body = Concat(body, BE32(0));    // ... an empty name
    body = Concat(body, BE32(260));
    Bytes cookie(260);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(i);
    body = Concat(body, cookie);
    ZekListUnregSystems_Response_Msg answer;
    ASSERT_TRUE(ReadBody(body, answer, 2).bComplete);
    ASSERT_EQ(answer.m_Items.size(), 1u);
    ASSERT_EQ(answer.m_Items[0].m_nCookieLen, 256);
    EXPECT_EQ(Bytes(answer.m_Items[0].m_abCookie, answer.m_Items[0].m_abCookie + 256),
              Bytes(cookie.begin(), cookie.begin() + 256));
}

TEST(ZekLinkRecords, TheNoticesAndTheVersionTakeTheirStatedSizes)
{
    ExpectWireSize(ZekJobDataQueueReq(), 4);
    ExpectWireSize(ZekJobTerminatedReq(), 4);
    ExpectWireSize(ZekCheckVerReq(), 16);
    ExpectWireSize(ZekCheckVerResp(), 16);
    ZekCheckVerReq version;
    version.m_nMajor = 14;
    version.m_nMinor = 1;
    version.m_nRelease = 0;
    version.m_nBuild = 2;
    EXPECT_EQ(ToHex(WriteRecord(version)), ToHex(BE32Words({14, 1, 0, 2})));
    // An empty registration item: system id, empty name, empty cookie.
    ExpectWireSize(ZekListUnregSystemsList(), 12);
    // Nine numbers of four bytes, two doubles, fifteen empty texts.
    ExpectWireSize(ZekCertificateList(), 9 * 4 + 2 * 8 + 15 * 4);
}

TEST(ZekMessageSet, HoldsExactlyTheTwentyFourPairsWithTheirOperationsAndLoginRule)
{
    // The set as the archiving server speaks it, written out independently
    // of its rows: id, version, each accepted operation's parts word, and
    // whether it passes before the login.
    struct Op {
        int32_t nOperation;
        int nParts;
    };
    struct Message {
        int32_t nId;
        int32_t nVersion;
        std::vector<Op> operations;
        bool bBeforeLogin;
    };
    const Message set[] = {
        {10, 1, {{0, 0}}, true},
        {4082, 3, {{0, 9}, {1, 9}, {2, 9}}, false},
        {4146, 2, {{0, 10}}, true},
        {4150, 2, {{0, 1}, {1, 1}, {2, 1}}, true},
        {4156, 1, {{0, 1}}, false},
        {4158, 5, {{0, 1}}, false},
        {4160, 2, {{0, 1}}, false},
        {4162, 2, {{0, 5}, {1, 1}}, false},
        {4184, 8, {{0, 5}}, false},
        {4186, 3, {{0, 5}}, false},
        {4188, 6, {{0, 11}}, false},
        {4190, 7, {{0, 5}, {1, 5}}, false},
        {4192, 4, {{0, 5}, {1, 5}}, false},
        {4194, 4, {{0, 1}, {1, 1}, {2, 5}}, false},
        {4212, 1, {{0, 1}}, false},
        {4260, 1, {{0, 5}}, true},
        {4270, 2, {{0, 8}, {1, 8}}, false},
        {4324, 2, {{0, 1}}, false},
        {4328, 1, {{0, 1}}, false},
        {4796, 1, {{0, 5}}, false},
        {5214, 1, {{0, 4}}, false},
        {5480, 2, {{0, 2}, {1, 2}}, false},
        {5562, 1, {{0, 5}}, true},
        {5744, 1, {{0, 2}, {1, 2}}, false},
    };
    ASSERT_EQ(zekmessageset::Rows().size(), std::size(set));
    for (const Message& m : set) {
        SCOPED_TRACE(testing::Message() << m.nId << "/" << m.nVersion);
        const int32_t nNextOperation = m.operations.back().nOperation + 1;
        for (const Op& op : m.operations) {
            EXPECT_EQ(zekmessageset::OperationFlags(true, m.nId, m.nVersion, op.nOperation), op.nParts);
            EXPECT_EQ(zekmessageset::OperationFlags(false, m.nId, m.nVersion, op.nOperation),
                      m.bBeforeLogin ? op.nParts : zekmessageset::kNotLoggedIn);
        }
        // An operation past the listed ones, a negative one, and the
        // neighbouring versions are outside the set.
        for (int32_t nOperation : {nNextOperation, -1})
            EXPECT_EQ(zekmessageset::OperationFlags(true, m.nId, m.nVersion, nOperation),
                      zekmessageset::kUnknownOperation);
        EXPECT_EQ(zekmessageset::OperationFlags(false, m.nId, m.nVersion, nNextOperation),
                  zekmessageset::kNotLoggedIn);
        for (int32_t nVersion : {m.nVersion - 1, m.nVersion + 1}) {
            EXPECT_EQ(zekmessageset::OperationFlags(true, m.nId, nVersion, 0), zekmessageset::kUnknownOperation);
            EXPECT_EQ(zekmessageset::Create(m.nId, nVersion, 1), nullptr);
        }
        // The response id is no request of the set.
        EXPECT_EQ(zekmessageset::Create(m.nId + 1, m.nVersion, 1), nullptr);
        EXPECT_EQ(zekmessageset::OperationFlags(true, m.nId + 1, m.nVersion, 0), zekmessageset::kUnknownOperation);
    }
}

TEST(ZekMessageSet, ClassifiesEveryTripleAsTheTableSays)
{
    struct Case {
        const char* pszWhat;
        bool bLoggedIn;
        int32_t nId;
        int32_t nVersion;
        int32_t nOperation;
        int nExpected;
    };
    const Case cases[] = {
        {"login, operations 0 to 2", true, 4150, 2, 2, 1},
        {"login, operation 3", true, 4150, 2, 3, -1},
        {"certificate, operation 1", true, 4082, 3, 1, 9},
        {"certificate, operation 3", true, 4082, 3, 3, -1},
        {"file data, a posted block", true, 4194, 4, 0, 1},
        {"file data, a cancel", true, 4194, 4, 1, 1},
        {"file data, the last block", true, 4194, 4, 2, 5},
        {"job opening with an answer", true, 4162, 2, 0, 5},
        {"job opening without one", true, 4162, 2, 1, 1},
        {"scan file", true, 4188, 6, 0, 11},
        {"chain length", true, 5214, 1, 0, 4},
        {"keep-alive, operation 1", true, 10, 1, 1, -1},
        {"a message outside the set", true, 4300, 1, 0, -1},
        {"a known id in another version", true, 4146, 1, 0, -1},
        {"version check before login", false, 4260, 1, 0, 5},
        {"registrations before login", false, 4146, 2, 0, 10},
        {"login before login", false, 4150, 2, 0, 1},
        {"keep-alive before login", false, 10, 1, 0, 0},
        {"message status before login", false, 5562, 1, 0, 5},
        {"job end before login", false, 4212, 1, 0, -2},
        {"certificate before login", false, 4082, 3, 0, -2},
        {"outside the set before login", false, 4300, 1, 0, -2},
        {"keep-alive, operation 1, before login", false, 10, 1, 1, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zekmessageset::OperationFlags(c.bLoggedIn, c.nId, c.nVersion, c.nOperation), c.nExpected)
            << c.pszWhat;
}

TEST(ZekMessageSet, TheFactoryBuildsRequestsForDirectionOneAndResponsesOtherwise)
{
    EXPECT_EQ(zekmessageset::Rows().size(), 24u);
    for (const zekmessageset::Row& row : zekmessageset::Rows()) {
        SCOPED_TRACE(row.nId);
        EXPECT_EQ(row.nId % 2, 0);
        for (int nDirection : {0, 1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                zekmessageset::Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(pMessage->m_nMessageId, row.nId);
            EXPECT_EQ(pMessage->m_nVersion, row.nVersion);
        }
    }
    std::unique_ptr<Abstract_Api_Structure> pRequest(zekmessageset::Create(4150, 2, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(zekmessageset::Create(4150, 2, 2));
    std::unique_ptr<Abstract_Api_Structure> pZero(zekmessageset::Create(4150, 2, 0));
    EXPECT_NE(MessageHeader<ZekLoginReq>(pRequest.get()), nullptr);
    EXPECT_NE(MessageHeader<ZekLoginResp>(pResponse.get()), nullptr);
    EXPECT_NE(MessageHeader<ZekLoginResp>(pZero.get()), nullptr);
    // The notices are built as their plain template form.
    std::unique_ptr<Abstract_Api_Structure> pNotice(zekmessageset::Create(4328, 1, 1));
    ASSERT_NE(MessageHeader<ZekJobTerminatedReq>(pNotice.get()), nullptr);
    // Outside the set: another version, a response id.
    EXPECT_EQ(zekmessageset::Create(4146, 1, 1), nullptr);
    EXPECT_EQ(zekmessageset::Create(4083, 3, 1), nullptr);
}

}  // namespace zeklinkrecords
