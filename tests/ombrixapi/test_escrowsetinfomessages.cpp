// The messages of the login cookie and the key escrow, the backup sets'
// figures, their check and the file signature, the client's nodes and its
// application upgrades, the activity status and the bandwidth exchange, the
// backup policy and the monitoring centres: the record and message checks
// (common/recordcheck.h), their exact bytes, blocks and names cut on reading
// with the next value whole (also a byte at a time and with every other call
// refused), longs that keep their low 32 bits, the item-memory bound at the
// lengths the lists have, and the secrets: never in a layout's description,
// cleared when their record goes away.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "api/apimessagebase.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/backuppolicyrecords.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "ombrixapi/records/keyescrowrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/setinforecords.h"
#include "process/apimessagetable.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

constexpr int kSendHeader = 1;
constexpr int kSendItems = 2;
constexpr TestChannelMode kEscrowModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte,
                                      TestChannelMode::RefuseEveryOther};

const recordcheck::RecordType kKeyEscrowRecords[] = {
    QV_RECORD_TYPE(EscrowEncKeyReq),
    QV_RECORD_TYPE(EscrowEncKeyResp),
    QV_RECORD_TYPE(EscrowEncKeyList),
};
const recordcheck::RecordType kSetInfoRecords[] = {
    QV_RECORD_TYPE(NativeSetInfoReq),
    QV_RECORD_TYPE(NativeSetInfoResp),
    QV_RECORD_TYPE(NativeSetInfoList),
};
const recordcheck::RecordType kClientClusterRecords[] = {
    QV_RECORD_TYPE(RegisterClientClusterReq), QV_RECORD_TYPE(RegisterClientClusterResp),
    QV_RECORD_TYPE(RegisterClientClusterList), QV_RECORD_TYPE(AppUpgradesReq),
    QV_RECORD_TYPE(AppUpgradesResp),           QV_RECORD_TYPE(AppUpgradesList),
};
const recordcheck::RecordType kBackupPolicyRecords[] = {
    QV_RECORD_TYPE(QvSBackupPolicyReq), QV_RECORD_TYPE(QvSBackupPolicyResp), QV_RECORD_TYPE(QvSBackupPolicyList),
    QV_RECORD_TYPE(NOCSettingsReq),     QV_RECORD_TYPE(NOCSettingsResp),     QV_RECORD_TYPE(NOCSettingsList),
};

// The families' messages with every part of every operation: the message
// checks (round trips interrupted at every byte, clones) run over them.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kEscrowSetInfoRows[] = {
    QV_MESSAGE_ROW(LoginCookie, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EscrowEncKey, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeSetInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CheckBackupSet, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GetFileSignature, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RegisterClientCluster, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(AppUpgrades, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ActivityStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BandwidthBox, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvSBackupPolicy, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NOCSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& EscrowSetInfoMessages()
{
    static CApiMessageTable s_Table({kEscrowSetInfoRows});
    return s_Table;
}

Bytes PadTo4(Bytes b)
{
    b.resize((b.size() + 3) / 4 * 4, 0);
    return b;
}

// Writes the parts of a message longer than the archive's buffer: each
// Write that stops for room is followed by a flush.  Fails the test when
// the bytes differ in number from the message's GetSize.
Bytes WriteEscrowMessage(Abstract_Api_Structure& message, int nParts)
{
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    const int64_t nSize = message.GetSize(&archive, nParts);
    for (int nCalls = 0; !message.Write(&archive, nParts); ++nCalls) {
        EXPECT_TRUE(archive.Flush());
        if (nCalls > 10000000) {
            ADD_FAILURE() << "the write does not finish";
            break;
        }
    }
    EXPECT_TRUE(archive.Flush());
    Bytes bytes = pChannel->TakeSent();
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), nSize);
    return bytes;
}

}  // namespace

QV_RECORD_CODEC_TESTS(KeyEscrow, kKeyEscrowRecords);
QV_RECORD_CODEC_TESTS(SetInfo, kSetInfoRecords);
QV_RECORD_CODEC_TESTS(ClientCluster, kClientClusterRecords);
QV_RECORD_CODEC_TESTS(BackupPolicy, kBackupPolicyRecords);
QV_MESSAGE_CODEC_TESTS(EscrowSetInfo, recordcheck::MessageCases(EscrowSetInfoMessages()));

TEST(EscrowSetInfoMessages, IdsAndVersionsOfRequestAndResponse)
{
    const int cases[][2] = {{4318, 1}, {4426, 1}, {4386, 3}, {3900, 2}, {4402, 3}, {4470, 1},
                            {4618, 1}, {4628, 4}, {4660, 3}, {5132, 1}, {5146, 7}};
    ASSERT_EQ(std::size(kEscrowSetInfoRows), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(recordcheck::MessageName(kEscrowSetInfoRows[i]));
        EXPECT_EQ(kEscrowSetInfoRows[i].nMessageId, cases[i][0]);
        EXPECT_EQ(kEscrowSetInfoRows[i].nVersion, cases[i][1]);
        for (int nDirection : {1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                EscrowSetInfoMessages().Create(cases[i][0], cases[i][1], nDirection));
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(pMessage->m_nMessageId, cases[i][0]);
            EXPECT_EQ(pMessage->m_nVersion, cases[i][1]);
            std::unique_ptr<Abstract_Api_Structure> pOther(
                EscrowSetInfoMessages().Create(cases[i][0], cases[i][1] + 1, nDirection));
            EXPECT_EQ(pOther, nullptr);
        }
    }
    recordcheck::CheckMessageTable(EscrowSetInfoMessages());
}

TEST(EscrowSetInfoMessages, ExactBytesOfTheLoginCookieAndTheEscrowedKeys)
{
    // A 5-byte cookie with header and list: its length, the bytes, 3 fill
    // bytes and the item count 0.
    LoginCookie_Request_Msg cookie;
    cookie.m_Header.m_nCookieLength = 5;
    memcpy(cookie.m_Header.m_Cookie, "\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(ToHex(WriteMessage(cookie, kSendHeader | kSendItems)), "00000005" "0102030405000000" "00000000");
    ExpectWireSize(LoginCookieResp(), 0);

    // The escrow request: a long, the private key's type and block, the
    // account key's type and block, two longs; 276 bytes whatever the blocks
    // hold.
    EscrowEncKeyReq keys;
    keys.m_nReserved1 = 1;
    keys.m_nPrivateKeyType = 2;
    keys.m_PrivateKeyBlock[0] = 32;
    keys.m_PrivateKeyBlock[127] = static_cast<char>(0xEE);
    keys.m_nAccountKeyType = 3;
    keys.m_AccountKeyBlock[1] = 0x11;
    keys.m_nReserved2 = 4;
    keys.m_nReserved3 = -1;
    const Bytes sent = WriteRecord(keys);
    ASSERT_EQ(sent.size(), 276u);
    EXPECT_EQ(ToHex(Bytes(sent.begin(), sent.begin() + 9)), "00000001" "00000002" "20");
    EXPECT_EQ(static_cast<unsigned char>(sent[8 + 127]), 0xEE);
    EXPECT_EQ(ToHex(Bytes(sent.begin() + 136, sent.begin() + 142)), "00000003" "0011");
    EXPECT_EQ(ToHex(Bytes(sent.end() - 8, sent.end())), "00000004" "ffffffff");
    ExpectWireSize(EscrowEncKeyReq(), 276);
    EscrowEncKeyReq back;
    ASSERT_TRUE(ReadRecord(back, sent, TestChannelMode::OneByte));
    EXPECT_TRUE(apirecord::Equal(back, keys));

    EscrowEncKeyResp state;
    state.m_nEscrowState = kEscrowEnabled | kEscrowMandatory | kEscrowPrivateKeyHeld | kEscrowAccountKeyHeld;
    EXPECT_EQ(ToHex(WriteRecord(state)), "00000033");
    ExpectWireSize(EscrowEncKeyList(), 0);
}

TEST(EscrowSetInfoMessages, ExactBytesOfTheSetFiguresTheCheckAndTheSignature)
{
    NativeSetInfoList set;
    set.m_nBackupSetId = 7;
    set.m_dNativeSize = 1.5;
    set.m_dDeletedSize = -2;
    set.m_nMaxGenerations = 10;
    set.m_nMinGenerations = 1;
    set.m_nCurrGenerations = 4;
    set.m_nNativeUpdateTime = 1700000000;
    EXPECT_EQ(ToHex(WriteRecord(set)), "00000007" "3ff8000000000000" "c000000000000000"
                                       "0000000a" "00000001" "00000004" "6553f100");
    ExpectWireSize(NativeSetInfoList(), 36);

    // Two sets with the setting in front: 4 + 4 + 2 * 36.
    NativeSetInfo_Response_Msg figures;
    figures.m_Header.m_nNativeSizeSetting = 1;
    figures.m_Items.push_back(set);
    figures.m_Items.emplace_back();
    const Bytes body = WriteMessage(figures, kSendHeader | kSendItems);
    ASSERT_EQ(body.size(), 80u);
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 8)), "00000001" "00000002");
    for (TestChannelMode eMode : kEscrowModes) {
        NativeSetInfo_Response_Msg got;
        ASSERT_TRUE(ReadBody(body, got, kSendHeader | kSendItems, eMode).bExact);
        ASSERT_EQ(got.m_Items.size(), 2u);
        EXPECT_TRUE(apirecord::Equal(got.m_Items[0], set));
        EXPECT_EQ(got.m_Header.m_nNativeSizeSetting, 1);
    }
    ExpectWireSize(NativeSetInfoReq(), 0);

    CheckBackupSetReq check;
    check.m_nBackupSetId = 3;
    check.m_nActivityType = 101;
    EXPECT_EQ(ToHex(WriteRecord(check)), "00000003" "00000065");
    CheckBackupSetResp synced;
    synced.m_nSyncTime = 1700000000;
    EXPECT_EQ(ToHex(WriteRecord(synced)), "6553f100" "00000000");
    ExpectWireSize(CheckBackupSetResp(), 8);

    // The signature answer as the response's header: 16 raw bytes, the kind,
    // 16 raw bytes, the library file id, 16 raw bytes, no length words.
    GetFileSignature_Response_Msg signature;
    signature.m_Header.m_nField2 = 2;
    signature.m_Header.m_nField4 = 9;
    memset(signature.m_Header.m_Field5, 0x5A, 16);
    const Bytes answer = WriteMessage(signature, kSendHeader);
    ASSERT_EQ(answer.size(), 56u);
    EXPECT_EQ(ToHex(answer),
              std::string(32, '0') + "00000002" + std::string(32, '0') + "00000009" + ToHex(Bytes(16, 0x5A)));
    GetFileSignature_Request_Msg ask;
    EXPECT_EQ(WriteMessage(ask, kSendHeader).size(), 20u);
}

TEST(EscrowSetInfoMessages, ExactBytesOfNodesPackagesStatusAndBandwidth)
{
    // A node with an empty name: the id, the name's count 0, the int32 and
    // 32 raw bytes.
    RegisterClientClusterList node;
    node.m_nNodeId = 2;
    node.m_nReserved1 = -1;
    node.m_Reserved2[31] = 1;
    EXPECT_EQ(ToHex(WriteRecord(node)),
              "00000002" "00000000" "ffffffff" + std::string(62, '0') + "01");
    ExpectWireSize(RegisterClientClusterList(), 44);
    strcpy(node.m_szNodeName, "N1");
    ExpectWireSize(node, 44 + 4);
    ExpectWireSize(RegisterClientClusterReq(), 4);
    ExpectWireSize(RegisterClientClusterResp(), 0);

    // A package name travels as a text: its byte count and UTF-16 units.
    AppUpgradesList package;
    package.m_sPackageName = "app_x_inst.t";
    const Bytes packageBytes = WriteRecord(package);
    ASSERT_EQ(packageBytes.size(), 4u + 24u);
    EXPECT_EQ(ToHex(Bytes(packageBytes.begin(), packageBytes.begin() + 6)), "00000018" "0061");
    ExpectWireSize(AppUpgradesReq(), 4);
    ExpectWireSize(AppUpgradesResp(), 4);

    // The status report is its header alone: 24 bytes.
    ActivityStatus_Request_Msg status;
    status.m_Header.m_nClientSessId = 5;
    status.m_Header.m_nClientStop = -1;
    status.m_Header.m_nActivityType = 101;
    EXPECT_EQ(ToHex(WriteMessage(status, kSendHeader)),
              "00000005" "ffffffff" "00000000" "00000000" "00000000" "00000065");

    // The bandwidth answer without a row: 0, 0, the server's offset and the
    // count 0; each schedule point 8 bytes more.
    BandwidthBox_Response_Msg bandwidth;
    bandwidth.m_Header.m_nTimeZoneOffset = -60;
    EXPECT_EQ(ToHex(WriteMessage(bandwidth, kSendHeader | kSendItems)), "00000000" "00000000" "ffffffc4" "00000000");
    for (size_t n : {1u, 3u, 10080u}) {
        bandwidth.m_Items.clear();
        for (size_t i = 0; i < n; ++i)
            bandwidth.m_Items.push_back(BandwidthBoxList{480, 256});
        EXPECT_EQ(WriteEscrowMessage(bandwidth, kSendHeader | kSendItems).size(), 16u + 8u * n) << n;
    }
    EXPECT_EQ(ToHex(WriteRecord(BandwidthBoxList{1440, 0})), "000005a0" "00000000");
    ExpectWireSize(BandwidthBoxReq(), 8);
}

TEST(EscrowSetInfoMessages, ExactBytesOfThePolicyAndTheMonitoringCentres)
{
    // The flags and the 16-byte cookie without a length.
    QvSBackupPolicyResp policy;
    policy.m_nFlags = 3;
    for (int i = 0; i < kBackupPolicyCookieSize; ++i)
        policy.m_Cookie[i] = static_cast<char>(i + 1);
    EXPECT_EQ(ToHex(WriteRecord(policy)), "00000003" "0102030405060708090a0b0c0d0e0f10");
    ExpectWireSize(QvSBackupPolicyResp(), 20);

    // Operation 1's answer: the header, the count and the text pieces.
    QvSBackupPolicy_Response_Msg withText;
    withText.m_Header = policy;
    withText.m_Items.resize(3);
    withText.m_Items[0].m_sTextPiece.assign(kBackupPolicyTextPiece, 'p');
    withText.m_Items[1].m_sTextPiece.assign(kBackupPolicyTextPiece, 'q');
    withText.m_Items[2].m_sTextPiece.assign(452, 'r');
    const Bytes body = WriteEscrowMessage(withText, kSendHeader | kSendItems);
    EXPECT_EQ(body.size(), 20u + 4u + 2 * (4u + 2048u) + 4u + 904u);
    QvSBackupPolicy_Response_Msg got;
    ASSERT_TRUE(ReadBody(body, got, kSendHeader | kSendItems, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(got.m_Items.size(), 3u);
    EXPECT_EQ(got.m_Items[0].m_sTextPiece + got.m_Items[1].m_sTextPiece + got.m_Items[2].m_sTextPiece,
              std::string(1024, 'p') + std::string(1024, 'q') + std::string(452, 'r'));

    // A centre with empty address and name: ten values of 4 bytes.
    NOCSettingsList centre;
    centre.m_nMonitored = 1;
    centre.m_nNocId = 2;
    centre.m_nNocSysId = 3;
    centre.m_nConnectFreq = 4;
    centre.m_nRetryTimes = 5;
    centre.m_nRetryInterval = 6;
    EXPECT_EQ(ToHex(WriteRecord(centre)), "00000001" "00000002" "00000000" "00000003" "00000000"
                                          "00000004" "00000005" "00000006" "00000000" "00000000");
    ExpectWireSize(NOCSettingsList(), 40);
    centre.m_sNocAddr = "noc";
    ExpectWireSize(centre, 40 + 8);
    NOCSettings_Response_Msg none;
    EXPECT_EQ(ToHex(WriteMessage(none, kSendItems)), "00000000");
    ExpectWireSize(NOCSettingsReq(), 0);
    ExpectWireSize(NOCSettingsResp(), 0);
}

TEST(EscrowSetInfoMessages, NodeNameAndCookieAreCutWithTheNextValueWhole)
{
    // A node name of 60 characters sent by a peer arrives as its first 50;
    // the int32 and the raw bytes behind it read whole.
    Bytes name = BE32(60);
    for (int i = 0; i < 60; ++i)
        name = Concat(std::move(name), FromHex("006e"));
    const Bytes item = Concat(Concat(Concat(BE32(11), name), BE32(0x12345678)), Bytes(32, 0xA5));
    const Bytes body = Concat(BE32(1), item);
    for (TestChannelMode eMode : kEscrowModes) {
        RegisterClientCluster_Request_Msg nodes;
        ASSERT_TRUE(ReadBody(body, nodes, kSendItems, eMode).bExact);
        ASSERT_EQ(nodes.m_Items.size(), 1u);
        EXPECT_EQ(nodes.m_Items[0].m_nNodeId, 11);
        EXPECT_EQ(std::string(nodes.m_Items[0].m_szNodeName), std::string(50, 'n'));
        EXPECT_EQ(nodes.m_Items[0].m_nReserved1, 0x12345678);
        EXPECT_EQ(static_cast<unsigned char>(nodes.m_Items[0].m_Reserved2[31]), 0xA5);
    }
    // Written, a name the field holds whole is cut to 50 units as well.
    RegisterClientClusterList longName;
    memset(longName.m_szNodeName, 'm', 60);
    RegisterClientClusterList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(longName)));
    EXPECT_EQ(std::string(back.m_szNodeName), std::string(50, 'm'));

    // A cookie of 32801 bytes keeps its first 32800; the byte past them is
    // skipped and the item count behind reads whole.
    const Bytes data = Pattern(kMaxLoginCookieBlock + 1, 4);
    const Bytes cookieBody = Concat(PadTo4(Concat(BE32(kMaxLoginCookieBlock + 1), data)), BE32(0));
    for (TestChannelMode eMode : kEscrowModes) {
        auto pCookie = std::make_unique<LoginCookie_Request_Msg>();
        ASSERT_TRUE(ReadBody(cookieBody, *pCookie, kSendHeader | kSendItems, eMode).bExact);
        EXPECT_EQ(pCookie->m_Header.m_nCookieLength, kMaxLoginCookieBlock);
        EXPECT_EQ(0, memcmp(pCookie->m_Header.m_Cookie, data.data(), kMaxLoginCookieBlock));
        EXPECT_TRUE(pCookie->m_Items.empty());
    }
}

TEST(EscrowSetInfoMessages, LongsArriveAsTheirLow32Bits)
{
    ActivityStatusReq status;
    status.m_nClientSessId = 2147483648LL;
    status.m_nClientErrors = 4294967297LL;
    ActivityStatusReq statusBack;
    ASSERT_TRUE(ReadRecord(statusBack, WriteRecord(status)));
    EXPECT_EQ(statusBack.m_nClientSessId, -2147483648LL);
    EXPECT_EQ(statusBack.m_nClientErrors, 1);

    NativeSetInfoList set;
    set.m_nBackupSetId = 2147483648LL;
    set.m_nNativeUpdateTime = 4294967296LL + 5;
    NativeSetInfoList setBack;
    ASSERT_TRUE(ReadRecord(setBack, WriteRecord(set)));
    EXPECT_EQ(setBack.m_nBackupSetId, -2147483648LL);
    EXPECT_EQ(setBack.m_nNativeUpdateTime, 5);

    CheckBackupSetReq check;
    check.m_nBackupSetId = 2147483648LL;
    CheckBackupSetReq checkBack;
    ASSERT_TRUE(ReadRecord(checkBack, WriteRecord(check)));
    EXPECT_EQ(checkBack.m_nBackupSetId, -2147483648LL);

    RegisterClientClusterList node;
    node.m_nNodeId = 2147483648LL;
    RegisterClientClusterList nodeBack;
    ASSERT_TRUE(ReadRecord(nodeBack, WriteRecord(node)));
    EXPECT_EQ(nodeBack.m_nNodeId, -2147483648LL);

    BandwidthBoxResp limits;
    limits.m_nLimitToSystem = 2147483648LL;
    BandwidthBoxResp limitsBack;
    ASSERT_TRUE(ReadRecord(limitsBack, WriteRecord(limits)));
    EXPECT_EQ(limitsBack.m_nLimitToSystem, -2147483648LL);

    QvSBackupPolicyResp policy;
    policy.m_nFlags = 2147483648LL;
    QvSBackupPolicyResp policyBack;
    ASSERT_TRUE(ReadRecord(policyBack, WriteRecord(policy)));
    EXPECT_EQ(policyBack.m_nFlags, -2147483648LL);

    NOCSettingsList centre;
    centre.m_nNocId = 2147483648LL;
    NOCSettingsList centreBack;
    ASSERT_TRUE(ReadRecord(centreBack, WriteRecord(centre)));
    EXPECT_EQ(centreBack.m_nNocId, -2147483648LL);
}

TEST(EscrowSetInfoMessages, ListsOfEmptyItemsPassTheItemMemoryBound)
{
    struct Case {
        const char* pszName;
        size_t nRecordBytes;
        int64_t nEmptyWireBytes;
        int64_t nItems;
    };
    const Case cases[] = {
        {"NativeSetInfoList", sizeof(NativeSetInfoList), 36, 1000000},
        {"RegisterClientClusterList", sizeof(RegisterClientClusterList), 44, 10000},
        {"AppUpgradesList", sizeof(AppUpgradesList), 4, 100000},
        {"BandwidthBoxList", sizeof(BandwidthBoxList), 8, 1000000},
        {"QvSBackupPolicyList", sizeof(QvSBackupPolicyList), 4, 100000},
        {"NOCSettingsList", sizeof(NOCSettingsList), 40, 100000},
    };
    for (const Case& c : cases) {
        const int64_t nWire = 4 + c.nItems * c.nEmptyWireBytes;
        EXPECT_LE(c.nItems * static_cast<int64_t>(c.nRecordBytes), apimessage::ItemMemoryLimit(nWire)) << c.pszName;
    }

    // Read for real: ten thousand empty nodes.
    RegisterClientCluster_Request_Msg nodes;
    nodes.m_Items.resize(10000);
    const Bytes body = WriteEscrowMessage(nodes, kSendItems);
    RegisterClientCluster_Request_Msg got;
    ASSERT_TRUE(ReadBody(body, got, kSendItems).bExact);
    EXPECT_EQ(got.m_Items.size(), 10000u);
}

TEST(EscrowSetInfoMessages, SecretsAreNotDescribedAndAreClearedWhenTheirRecordGoesAway)
{
    // The description of a layout names kinds and sizes only; the filled
    // records' field listings do not show their bytes either.
    const std::string sMarker = "SECRETKEYBYTES";
    EscrowEncKeyReq keys;
    for (char* pBlock : {keys.m_PrivateKeyBlock, keys.m_AccountKeyBlock}) {
        pBlock[0] = static_cast<char>(sMarker.size());
        memcpy(pBlock + 1, sMarker.data(), sMarker.size());
    }
    keys.m_AccountKeyBlock[127] = 0x3A;
    auto pCookie = std::make_unique<LoginCookieReq>();
    pCookie->m_nCookieLength = static_cast<int32_t>(sMarker.size());
    memcpy(pCookie->m_Cookie, sMarker.data(), sMarker.size());
    const std::string sMarkerHex = ToHex(reinterpret_cast<const unsigned char*>(sMarker.data()), 6);
    for (const std::string& s : {apirecord::Describe(EscrowEncKeyReq::Layout()),
                                 recordcheck::NonZeroFields(EscrowEncKeyReq::Layout(), &keys),
                                 apirecord::Describe(LoginCookieReq::Layout()),
                                 recordcheck::NonZeroFields(LoginCookieReq::Layout(), pCookie.get())}) {
        EXPECT_EQ(s.find("SECRET"), std::string::npos) << s;
        EXPECT_EQ(s.find(sMarkerHex), std::string::npos) << s;
    }
    EXPECT_EQ(apirecord::Describe(EscrowEncKeyReq::Layout()), "i64 i32 raw[128] i32 raw[128] i64 i64");

    // Destroyed, the record leaves no key bytes behind; a copy keeps them
    // while it lives.
    alignas(EscrowEncKeyReq) unsigned char storage[sizeof(EscrowEncKeyReq)];
    auto* pKeys = ::new (storage) EscrowEncKeyReq(keys);
    EscrowEncKeyReq copy = *pKeys;
    pKeys->~EscrowEncKeyReq();
    for (size_t nOffset : {offsetof(EscrowEncKeyReq, m_PrivateKeyBlock), offsetof(EscrowEncKeyReq, m_AccountKeyBlock)})
        EXPECT_EQ(ToHex(storage + nOffset, kEscrowKeyBlockSize), std::string(2 * kEscrowKeyBlockSize, '0')) << nOffset;
    EXPECT_EQ(static_cast<unsigned char>(copy.m_AccountKeyBlock[127]), 0x3A);

    auto pStorage = std::make_unique<unsigned char[]>(sizeof(LoginCookieReq));
    auto* pHeld = ::new (pStorage.get()) LoginCookieReq(*pCookie);
    pHeld->~LoginCookieReq();
    EXPECT_EQ(ToHex(pStorage.get() + offsetof(LoginCookieReq, m_Cookie), sMarker.size()),
              std::string(2 * sMarker.size(), '0'));
}
