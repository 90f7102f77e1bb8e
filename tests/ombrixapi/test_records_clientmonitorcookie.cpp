// The client monitoring and hardware-cookie messages
// (ombrixapi/operator/clientmonitorcookiemessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles rely
// on: the NOC entry's fields in their order, the request's system name as
// UTF-8 bytes (cut to 50, a peer's longer one skipped with the next field
// in step) against the response's UTF-16 one, the node's 32 raw cookie
// bytes without a length word, and the cookie wiped with its record and
// never printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clientmonitorcookiemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientMonitorCookieRecords[] = {
    QV_RECORD_TYPE(ClientMonitorSettingsReq), QV_RECORD_TYPE(ClientMonitorSettingsResp),
    QV_RECORD_TYPE(ClientMonitorSettingsList), QV_RECORD_TYPE(ClientHwCookieReq),
    QV_RECORD_TYPE(ClientHwCookieResp),       QV_RECORD_TYPE(ClientHwCookieList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientMonitorCookieRows[] = {
    QV_MESSAGE_ROW(ClientMonitorSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClientHwCookie, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientMonitorCookieTable() {
    static const CApiMessageTable s_Table({kClientMonitorCookieRows});
    return s_Table;
}

// The request's system name on the wire: the byte count, the bytes, the
// padding.
Bytes NameBytes(const std::string& sName) {
    Bytes wire = Concat(BE32(static_cast<uint32_t>(sName.size())), Bytes(sName.begin(), sName.end()));
    wire.resize((wire.size() + 3) / 4 * 4, 0);
    return wire;
}

// A request header whose numbers each carry their own value, the texts
// given, on the wire.
Bytes RequestWire(const Bytes& name) {
    Bytes wire = BE32(1);
    wire = Concat(wire, ByteCountedUnits("g"));
    wire = Concat(wire, ByteCountedUnits("a"));
    wire = Concat(wire, BE32(4));
    wire = Concat(wire, name);
    for (uint32_t n : {6u, 7u, 8u})
        PutBE32(wire, n);
    return wire;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ClientMonitorCookie, kClientMonitorCookieRecords);
QV_MESSAGE_CODEC_TESTS(ClientMonitorCookie, recordcheck::MessageCases(ClientMonitorCookieTable()));

TEST(ClientMonitorCookieTable, HasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kClientMonitorCookieRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ClientMonitorCookieRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ClientMonitorSettingsReq(), 32);
    EXPECT_EQ(WriteRecord(ClientMonitorSettingsReq()), Bytes(32, 0));
    ExpectWireSize(ClientMonitorSettingsResp(), 36);
    ExpectWireSize(ClientMonitorSettingsList(), 16);
    ExpectWireSize(ClientHwCookieReq(), 4);
    ExpectWireSize(ClientHwCookieResp(), 0);
    ExpectWireSize(ClientHwCookieList(), 40);
    EXPECT_EQ(WriteRecord(ClientHwCookieList()), Bytes(40, 0));
}

// The request's name goes as its UTF-8 bytes, the response's as UTF-16; the
// other fields in their order, the 64-bit ones as their low 32 bits.
TEST(ClientMonitorCookieRecords, TheEntryTravelsInFieldOrderWithTheRequestsNameAsUtf8Bytes) {
    ClientMonitorSettingsReq request;
    request.noc_id = (int64_t{2} << 32) + 1;
    request.noc_guid = "g";
    request.noc_addr = "a";
    request.noc_sys_id = 4;
    strcpy(request.noc_sys_name, "Z\xc3\xbcrich");  // "Zürich": 7 bytes
    request.connect_freq = 6;
    request.retry_times = 7;
    request.retry_interval = 8;
    const Bytes expected = RequestWire(FromHex("00000007" "5ac3bc7269636800"));
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(expected));
    ExpectWireSize(request, expected.size());
    ClientMonitorSettingsReq back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_EQ(back.noc_id, 1);
    EXPECT_EQ(back.noc_guid, "g");
    EXPECT_EQ(back.noc_addr, "a");
    EXPECT_STREQ(back.noc_sys_name, "Z\xc3\xbcrich");
    EXPECT_EQ(back.connect_freq, 6);
    EXPECT_EQ(back.retry_interval, 8);

    ClientMonitorSettingsResp answer;
    answer.noc_id = 1;
    answer.noc_guid = "g";
    answer.noc_addr = "a";
    answer.noc_sys_id = 4;
    answer.noc_sys_name = "Z\xc3\xbcrich";
    answer.connect_freq = 6;
    answer.retry_times = 7;
    answer.retry_interval = 8;
    answer.last_sync = -5;
    EXPECT_EQ(ToHex(WriteRecord(answer)), "00000001" "00000002" "00670000" "00000002" "00610000" "00000004"
                                          "0000000c" "005a00fc0072006900630068" "00000006" "00000007"
                                          "00000008" "fffffffb");

    ClientMonitorSettingsList row;
    row.noc_id = 1;
    row.acc_id = 2;
    row.box_id = 3;
    row.monitored = 4;
    EXPECT_EQ(ToHex(WriteRecord(row)), "00000001" "00000002" "00000003" "00000004");
}

TEST(ClientMonitorCookieRecords, TheRequestsNameIsSentUpToItsFirstNulAndAtMostFiftyBytes) {
    struct Case {
        const char* pszName;
        std::string sHeld;  // the array's bytes
        std::string sSent;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"stops at the NUL", std::string("AB\0CD", 5), "AB"},
        {"fifty", std::string(50, 'n'), std::string(50, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClientMonitorSettingsReq request;
        memcpy(request.noc_sys_name, c.sHeld.data(), c.sHeld.size());
        request.noc_id = 1;
        request.noc_sys_id = 4;
        request.connect_freq = 6;
        request.retry_times = 7;
        request.retry_interval = 8;
        request.noc_guid = "g";
        request.noc_addr = "a";
        EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(RequestWire(NameBytes(c.sSent))));
    }
}

// A peer's name of 60 bytes: 50 are kept and terminated, the other 10 and
// the padding skipped, and the fields after it read from their place.
TEST(ClientMonitorCookieRecords, APeersLongerNameIsCutToFiftyAndTheNextFieldsReadInStep) {
    const std::string sLong = std::string(50, 'k') + std::string(10, 'x');
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ClientMonitorSettingsReq back;
        memset(back.noc_sys_name, 'y', sizeof back.noc_sys_name);
        ASSERT_TRUE(ReadRecord(back, RequestWire(NameBytes(sLong)), eMode));
        EXPECT_EQ(std::string(back.noc_sys_name), std::string(50, 'k'));
        EXPECT_EQ(back.noc_sys_name[kNocSysNameMax], '\0');
        EXPECT_EQ(back.connect_freq, 6);
        EXPECT_EQ(back.retry_times, 7);
        EXPECT_EQ(back.retry_interval, 8);
    }
}

// The cookie is 32 raw bytes, zeros and all, without a length word; the
// answer, whose header has no fields, is the count and the nodes.
TEST(ClientMonitorCookieMessages, TheNodesCookiesTravelAsThirtyTwoRawBytes) {
    const Bytes cookie = FromHex("00ff0102030405060708090a0b0c0d0e" "0f1011121314151617181900fefdfcfb");
    ClientHwCookie_Response_Msg answer;
    answer.m_Items.resize(1);
    answer.m_Items[0].box_id = 9;
    answer.m_Items[0].box_cluster_id = 2;
    memcpy(answer.m_Items[0].reg_no, cookie.data(), cookie.size());
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(ToHex(body), "00000001" "00000009" "00000002" + ToHex(cookie));
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "");
    ClientHwCookie_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].box_cluster_id, 2);
    EXPECT_EQ(0, memcmp(back.m_Items[0].reg_no, cookie.data(), cookie.size()));
}

TEST(ClientMonitorCookieRecords, TheCookieIsWipedWhenANodeOrItsCopyGoesAndNeverPrinted) {
    const Bytes cookie = Pattern(kHwCookieBytes, 9);
    const std::string sCookie(cookie.begin(), cookie.end());
    const recordcheck::RecordType type = QV_RECORD_TYPE(ClientHwCookieList);
    alignas(ClientHwCookieList) unsigned char storage[sizeof(ClientHwCookieList)];
    alignas(ClientHwCookieList) unsigned char copyStorage[sizeof(ClientHwCookieList)];
    type.pfnConstruct(storage);
    auto* pNode = reinterpret_cast<ClientHwCookieList*>(storage);
    memcpy(pNode->reg_no, cookie.data(), cookie.size());
    auto* pCopy = new (copyStorage) ClientHwCookieList(*pNode);

    const ClientHwCookieList empty;
    const ApiRecordLayout& layout = ClientHwCookieList::Layout();
    for (const std::string& sPrinted :
         {recordcheck::NonZeroFields(layout, pNode), recordcheck::DifferentFields(layout, pNode, &empty)}) {
        EXPECT_FALSE(sPrinted.empty());
        EXPECT_EQ(sPrinted.find(ToHex(Bytes(cookie.begin(), cookie.begin() + 4))), std::string::npos) << sPrinted;
    }
    for (unsigned char* pStorage : {storage, copyStorage})
        ASSERT_NE(std::string(reinterpret_cast<const char*>(pStorage), sizeof storage).find(sCookie),
                  std::string::npos);
    type.pfnDestroy(pNode);
    pCopy->~ClientHwCookieList();
    for (unsigned char* pStorage : {storage, copyStorage})
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pStorage), sizeof storage).find(sCookie.substr(0, 8)),
                  std::string::npos);
}
