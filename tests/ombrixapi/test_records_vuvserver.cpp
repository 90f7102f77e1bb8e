// The standby-VM server and host messages
// (ombrixapi/operator/vuvservermessages.h) through the record and message
// checks (common/recordcheck.h), then the bytes the consoles rely on: each
// record's size with empty texts, a server item and a host item with every
// field in its place, the host password's fixed 33 bytes (36 on the wire)
// read up to the first zero byte and never past the field, the password
// wiped when its record goes, and the bodies of the operations' parts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/vuvservermessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kVuvServerRecords[] = {
    QV_RECORD_TYPE(VUVServerReq), QV_RECORD_TYPE(VUVServerResp), QV_RECORD_TYPE(VUVServerList),
    QV_RECORD_TYPE(VDRESXReq),    QV_RECORD_TYPE(VDRESXResp),    QV_RECORD_TYPE(VDRESXList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kVuvServerRows[] = {
    QV_MESSAGE_ROW(VUVServer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VDRESX, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& VuvServerMessageTable() {
    static const CApiMessageTable s_Table({kVuvServerRows});
    return s_Table;
}

// The parts one after another.
Bytes VuvServerJoin(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out = Concat(out, part);
    return out;
}

Bytes VuvServerTexts(std::initializer_list<const char*> texts) {
    Bytes out;
    for (const char* psz : texts) out = Concat(out, ByteCountedUnits(psz));
    return out;
}

// A host item's bytes: id, address "h1", user "u", the 36 password bytes
// given, type 4.
Bytes VuvHostBytes(const Bytes& password36) {
    return VuvServerJoin({BE32Words({8}), VuvServerTexts({"h1", "u"}), password36, BE32Words({4})});
}

}  // namespace

QV_RECORD_CODEC_TESTS(VuvServerFamily, kVuvServerRecords);
QV_MESSAGE_CODEC_TESTS(VuvServerFamily, recordcheck::MessageCases(VuvServerMessageTable()));

TEST(VuvServerMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kVuvServerRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(VuvServerRecords, EachRecordTakesItsStatedBytesWithEmptyTexts) {
    ExpectWireSize(VUVServerReq(), 0);
    ExpectWireSize(VUVServerResp(), 4);
    ExpectWireSize(VUVServerList(), 28);  // 4 numbers, 3 empty texts
    ExpectWireSize(VDRESXReq(), 0);
    ExpectWireSize(VDRESXResp(), 0);
    ExpectWireSize(VDRESXList(), 52);     // 2 numbers, 2 empty texts, the password's 33 bytes as 36
    EXPECT_EQ(ToHex(WriteRecord(VDRESXList())), std::string(104, '0'));
}

TEST(VuvServerRecords, AServerItemCarriesEveryFieldInItsPlace) {
    VUVServerList server;
    server.m_lServerID = 3;
    server.m_sName = "Main";
    server.m_sDescription = "";
    server.m_sAddr = "10.1.2.3";
    server.m_lPort = 2580;
    server.m_lVuvType = -2;
    server.m_lStatus = 1;
    const Bytes expected = VuvServerJoin(
        {BE32Words({3}), VuvServerTexts({"Main", "", "10.1.2.3"}), BE32Words({2580, 0xFFFFFFFEu, 1})});
    EXPECT_EQ(ToHex(WriteRecord(server)), ToHex(expected));
    ExpectWireSize(server, expected.size());
    VUVServerList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_EQ(recordcheck::DifferentFields(VUVServerList::Layout(), &server, &back), "");

    VUVServerResp list;
    list.m_sMinVersion = "13.2.0.0";
    EXPECT_EQ(ToHex(WriteRecord(list)), ToHex(VuvServerTexts({"13.2.0.0"})));
}

TEST(VuvServerRecords, APasswordIsReadToItsFirstZeroByteAndNeverPastItsField) {
    const std::string s32(32, 'p');
    const std::string s33(33, 'q');
    struct Case {
        const char* pszName;
        std::string sField;  // the 33 field bytes as sent (zeros after the text)
        std::string sPad;    // the 3 padding bytes as sent
        std::string sText;   // what PswText gives
    };
    const Case cases[] = {
        {"short", std::string("secret") + std::string(27, '\0'), std::string(3, '\0'), "secret"},
        {"32 bytes, the 33rd only ends it", s32 + '\0', std::string(3, '\0'), s32},
        {"33 bytes without a zero", s33, std::string(3, '\0'), s33},
        {"33 bytes and padding that is not zero", s33, "xyz", s33},
        {"text after a zero byte", std::string("ab\0cd", 5) + std::string(28, '\0'), std::string(3, '\0'), "ab"},
        {"empty", std::string(33, '\0'), std::string(3, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(c.sField.size(), 33u);
        const Bytes wire = VuvHostBytes(Concat(FromText(c.sField), FromText(c.sPad)));
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            VDRESXList host;
            ASSERT_TRUE(ReadRecord(host, wire, eMode));
            EXPECT_EQ(std::string(host.PswText()), c.sText);
            EXPECT_EQ(host.m_sAddr, "h1");
            EXPECT_EQ(host.m_sUsername, "u");
            EXPECT_EQ(host.m_lType, 4);  // the next field in its place
        }
    }

    // Setting: at most 32 bytes, no zero byte; a refused text changes nothing.
    VDRESXList host;
    host.m_lEsxID = 8;
    host.m_sAddr = "h1";
    host.m_sUsername = "u";
    host.m_lType = 4;
    ASSERT_TRUE(host.SetPswText(s32));
    EXPECT_EQ(ToHex(WriteRecord(host)), ToHex(VuvHostBytes(Concat(FromText(s32), Bytes(4, 0)))));
    EXPECT_FALSE(host.SetPswText(s33));
    EXPECT_FALSE(host.SetPswText(std::string("a\0b", 3)));
    EXPECT_EQ(std::string(host.PswText()), s32);
    ASSERT_TRUE(host.SetPswText("ab"));  // a shorter one leaves nothing of the longer behind
    EXPECT_EQ(ToHex(WriteRecord(host)), ToHex(VuvHostBytes(Concat(FromText("ab"), Bytes(34, 0)))));
    ExpectWireSize(host, 52 + 4 + 4);
}

TEST(VuvServerRecords, AHostsPasswordGoesWithItsRecordAndACopyKeepsItWhileItLives) {
    alignas(VDRESXList) unsigned char storage[sizeof(VDRESXList)];
    auto* pHost = ::new (storage) VDRESXList();
    ASSERT_TRUE(pHost->SetPswText("SECRET-pw-1"));
    const VDRESXList copy = *pHost;
    pHost->~VDRESXList();
    EXPECT_EQ(ToHex(storage + offsetof(VDRESXList, m_szPsw), 33), std::string(66, '0'));
    EXPECT_EQ(std::string(copy.PswText()), "SECRET-pw-1");
    // What a description of the record shows holds no password.
    EXPECT_EQ(apirecord::Describe(VDRESXList::Layout()), "i64 wstr wstr raw[33] i64");
}

TEST(VuvServerRecords, BodiesCarryOnlyTheirOperationsParts) {
    // VUVServer 3's answer: the version, then the servers.
    VUVServer_Response_Msg list;
    list.m_Header.m_sMinVersion = "13.2.0.0";
    VUVServerList& server = list.m_Items.emplace_back();
    server.m_lServerID = 1;
    server.m_sName = "A";
    const Bytes body = VuvServerJoin({VuvServerTexts({"13.2.0.0"}), BE32Words({1, 1}),
                                      VuvServerTexts({"A", "", ""}), BE32Words({0, 0, 0})});
    EXPECT_EQ(ToHex(WriteBody(list, kHeaderPart | kItemsPart)), ToHex(body));
    VUVServer_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kHeaderPart | kItemsPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_sMinVersion, "13.2.0.0");
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_sName, "A");

    // VDRESX 0: the items alone (the header is empty anyway); 3's answer
    // lists the hosts with 36 zero bytes in place of each password.
    VDRESX_Request_Msg add;
    for (const char* pszPsw : {"one", "two"}) {
        VDRESXList& host = add.m_Items.emplace_back();
        host.m_lEsxID = 8;
        host.m_sAddr = "h1";
        host.m_sUsername = "u";
        host.m_lType = 4;
        ASSERT_TRUE(host.SetPswText(pszPsw));
    }
    const Bytes addBody = WriteBody(add, kItemsPart);
    ASSERT_EQ(addBody.size(), 4 + 2 * VuvHostBytes(Bytes(36, 0)).size());
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        VDRESX_Request_Msg received;
        ASSERT_TRUE(ReadBody(addBody, received, kItemsPart, eMode).bExact);
        ASSERT_EQ(received.m_Items.size(), 2u);
        EXPECT_EQ(std::string(received.m_Items[0].PswText()), "one");
        EXPECT_EQ(std::string(received.m_Items[1].PswText()), "two");
    }
    VDRESX_Response_Msg hosts;
    VDRESXList& listed = hosts.m_Items.emplace_back();
    listed.m_lEsxID = 8;
    listed.m_sAddr = "h1";
    listed.m_sUsername = "u";
    listed.m_lType = 4;
    EXPECT_EQ(ToHex(WriteBody(hosts, kHeaderPart | kItemsPart)),
              ToHex(Concat(BE32Words({1}), VuvHostBytes(Bytes(36, 0)))));
}
