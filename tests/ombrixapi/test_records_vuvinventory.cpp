// The host inventory messages (ombrixapi/operator/vuvinventorymessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles and the standby-VM servers rely on: each record's size
// with empty texts, an entry and a Hyper-V request with every field in its
// place, the Hyper-V password's 128 bytes of 8-bit text crossing unconverted
// and read up to the first zero byte, the password wiped when its record
// goes, and the bodies of the operations' parts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/vuvinventorymessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kVuvInventoryRecords[] = {
    QV_RECORD_TYPE(ESXInfoReq),       QV_RECORD_TYPE(ESXInfoResp),       QV_RECORD_TYPE(ESXInfoList),
    QV_RECORD_TYPE(VUVHyperVInfoReq), QV_RECORD_TYPE(VUVHyperVInfoResp), QV_RECORD_TYPE(VUVHyperVInfoList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kVuvInventoryRows[] = {
    QV_MESSAGE_ROW(ESXInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVHyperVInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& VuvInventoryMessageTable() {
    static const CApiMessageTable s_Table({kVuvInventoryRows});
    return s_Table;
}

// The parts one after another: numbers as XDR ints, texts as strings carry
// them, raw bytes as given.
Bytes VuvInventoryJoin(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out = Concat(out, part);
    return out;
}
Bytes VuvInventoryDouble(double d) {
    Bytes out;
    PutBEDouble(out, d);
    return out;
}

// A Hyper-V request's bytes: server 2, host 3, path "C:\v", argument 0,
// address "hv", user "adm", then the 128 password bytes given.
Bytes VuvHyperVRequestBytes(const Bytes& password128) {
    return VuvInventoryJoin({BE32Words({2, 3}), ByteCountedUnits("C:\\v"), BE32Words({0}),
                             ByteCountedUnits("hv"), ByteCountedUnits("adm"), password128});
}

}  // namespace

QV_RECORD_CODEC_TESTS(VuvInventoryFamily, kVuvInventoryRecords);
QV_MESSAGE_CODEC_TESTS(VuvInventoryFamily, recordcheck::MessageCases(VuvInventoryMessageTable()));

TEST(VuvInventoryMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kVuvInventoryRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(VuvInventoryRecords, EachRecordTakesItsStatedBytesWithEmptyTexts) {
    ExpectWireSize(ESXInfoReq(), 12);
    ExpectWireSize(ESXInfoResp(), 8);
    ExpectWireSize(ESXInfoList(), 16);          // kind, empty name, the double's 8
    ExpectWireSize(VUVHyperVInfoReq(), 152);    // 3 numbers, 3 empty texts, the password's 128
    ExpectWireSize(VUVHyperVInfoResp(), 4);
    ExpectWireSize(VUVHyperVInfoList(), 16);
    EXPECT_EQ(ToHex(WriteRecord(VUVHyperVInfoReq())), std::string(304, '0'));
}

TEST(VuvInventoryRecords, EntriesAndRequestsCarryEveryFieldInItsPlace) {
    ESXInfoList entry;
    entry.m_lKind = 6;
    entry.m_sName = "ds1";
    entry.m_dValue = 1.5;
    const Bytes entryBytes =
        VuvInventoryJoin({BE32Words({6}), ByteCountedUnits("ds1"), VuvInventoryDouble(1.5)});
    EXPECT_EQ(ToHex(WriteRecord(entry)), ToHex(entryBytes));
    VUVHyperVInfoList hyperVEntry;
    hyperVEntry.m_lKind = 6;
    hyperVEntry.m_sName = "ds1";
    hyperVEntry.m_dValue = 1.5;
    EXPECT_EQ(ToHex(WriteRecord(hyperVEntry)), ToHex(entryBytes));  // the same layout

    ESXInfoReq req;
    req.m_lServerID = 1;
    req.m_lEsxID = -1;
    req.m_sPath = "dc/host";
    EXPECT_EQ(ToHex(WriteRecord(req)),
              ToHex(VuvInventoryJoin({BE32Words({1, 0xFFFFFFFFu}), ByteCountedUnits("dc/host")})));
    ESXInfoResp resp;
    resp.m_lResult = 5;
    resp.m_sMessage = "no";
    EXPECT_EQ(ToHex(WriteRecord(resp)), ToHex(VuvInventoryJoin({BE32Words({5}), ByteCountedUnits("no")})));

    // The password crosses as its bytes, unconverted: "pw" is 70 77 and
    // 126 zero bytes, no count.
    VUVHyperVInfoReq hyperV;
    hyperV.m_lServerID = 2;
    hyperV.m_lEsxID = 3;
    hyperV.m_sPath = "C:\\v";
    hyperV.m_sAddr = "hv";
    hyperV.m_sUsername = "adm";
    ASSERT_TRUE(hyperV.SetPswText("pw"));
    const Bytes hyperVBytes = VuvHyperVRequestBytes(Concat(FromText("pw"), Bytes(126, 0)));
    EXPECT_EQ(ToHex(WriteRecord(hyperV)), ToHex(hyperVBytes));
    ExpectWireSize(hyperV, 152 + 8 + 4 + 8);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ESXInfoList entryBack;
        ASSERT_TRUE(ReadRecord(entryBack, entryBytes, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(ESXInfoList::Layout(), &entry, &entryBack), "");
        VUVHyperVInfoReq hyperVBack;
        ASSERT_TRUE(ReadRecord(hyperVBack, hyperVBytes, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(VUVHyperVInfoReq::Layout(), &hyperV, &hyperVBack), "");
        EXPECT_EQ(std::string(hyperVBack.PswText()), "pw");
    }
}

TEST(VuvInventoryRecords, AHyperVPasswordIsReadToItsFirstZeroByteAndNeverPastItsField) {
    const std::string s32(32, 'p');
    const std::string s128(128, '\xE9');  // 8-bit text, no zero byte at all
    struct Case {
        const char* pszName;
        std::string sField;  // the 128 bytes as sent
        std::string sText;   // what PswText gives
    };
    const Case cases[] = {
        {"short", std::string("secret") + std::string(122, '\0'), "secret"},
        {"32 bytes", s32 + std::string(96, '\0'), s32},
        {"128 bytes without a zero", s128, s128},
        {"text after a zero byte", std::string("ab\0cd", 5) + std::string(123, '\0'), "ab"},
        {"empty", std::string(128, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(c.sField.size(), 128u);
        VUVHyperVInfoReq req;
        ASSERT_TRUE(ReadRecord(req, VuvHyperVRequestBytes(FromText(c.sField)), TestChannelMode::OneByte));
        EXPECT_EQ(std::string(req.PswText()), c.sText);
        EXPECT_EQ(req.m_sUsername, "adm");
    }

    // Setting clears the whole field first and leaves a zero byte after the
    // text, so up to 127 bytes are taken; a refused text changes nothing.
    struct SetCase {
        const char* pszName;
        std::string sText;
        bool bTaken;
    };
    const std::vector<SetCase> sets = {
        {"empty", "", true},
        {"32 bytes", s32, true},
        {"33 bytes", std::string(33, 'x'), true},
        {"127 bytes, the most the field carries", std::string(127, 'y'), true},
        {"128 bytes, no room for the zero byte", std::string(128, 'z'), false},
        {"a zero byte inside", std::string("a\0b", 3), false},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.pszName);
        VUVHyperVInfoReq req;
        ASSERT_TRUE(ReadRecord(req, VuvHyperVRequestBytes(FromText(s128))));
        EXPECT_EQ(req.SetPswText(c.sText), c.bTaken);
        if (!c.bTaken) {
            EXPECT_EQ(std::string(req.PswText()), s128);
            continue;
        }
        EXPECT_EQ(std::string(req.PswText()), c.sText);
        EXPECT_EQ(ToHex(WriteRecord(req)),
                  ToHex(VuvHyperVRequestBytes(Concat(FromText(c.sText), Bytes(128 - c.sText.size(), 0)))));
    }
}

TEST(VuvInventoryRecords, AHyperVPasswordGoesWithItsRecordAndACopyKeepsItWhileItLives) {
    alignas(VUVHyperVInfoReq) unsigned char storage[sizeof(VUVHyperVInfoReq)];
    auto* pReq = ::new (storage) VUVHyperVInfoReq();
    ASSERT_TRUE(pReq->SetPswText("SECRET-pw-2"));
    const VUVHyperVInfoReq copy = *pReq;
    pReq->~VUVHyperVInfoReq();
    EXPECT_EQ(ToHex(storage + offsetof(VUVHyperVInfoReq, m_szPsw), 128), std::string(256, '0'));
    EXPECT_EQ(std::string(copy.PswText()), "SECRET-pw-2");
    // A message's request and the one it is copied into both clear theirs.
    auto pMessage = std::make_unique<VUVHyperVInfo_Request_Msg>();
    ASSERT_TRUE(pMessage->m_Header.SetPswText("SECRET-pw-3"));
    std::unique_ptr<Abstract_Api_Structure> pClone(pMessage->Clone());
    auto* pCopy = dynamic_cast<VUVHyperVInfo_Request_Msg*>(pClone.get());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(std::string(pCopy->m_Header.PswText()), "SECRET-pw-3");
    EXPECT_EQ(apirecord::Describe(VUVHyperVInfoReq::Layout()), "i64 i64 wstr i64 wstr wstr wfixed[64]");
}

TEST(VuvInventoryRecords, BodiesCarryOnlyTheirOperationsParts) {
    // ESXInfo 1's answer: the result and text, then the entries; the
    // request carries its header alone.
    ESXInfo_Response_Msg listing;
    listing.m_Header.m_lResult = 0;
    for (const auto& [nKind, pszName] : {std::pair<int64_t, const char*>{2, "X"}, {6, "a"}, {6, "b"}, {2, "Y"}}) {
        ESXInfoList& item = listing.m_Items.emplace_back();
        item.m_lKind = nKind;
        item.m_sName = pszName;
    }
    const Bytes listingBody = WriteBody(listing, kHeaderPart | kItemsPart);
    EXPECT_EQ(listingBody.size(), 8 + 4 + 4 * (16 + 4));
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        ESXInfo_Response_Msg back;
        ASSERT_TRUE(ReadBody(listingBody, back, kHeaderPart | kItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 4u);
        EXPECT_EQ(back.m_Items[0].m_lKind, 2);
        EXPECT_EQ(back.m_Items[2].m_sName, "b");
        EXPECT_EQ(back.m_Items[3].m_sName, "Y");
    }
    ESXInfo_Request_Msg request;
    request.m_Header.m_lServerID = 9;
    request.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart)), ToHex(BE32Words({9, 0, 0})));

    // VUVHyperVInfo 5's answer: the properties alone, no header.
    VUVHyperVInfo_Response_Msg properties;
    properties.m_Header.m_lResult = 7;
    VUVHyperVInfoList& size = properties.m_Items.emplace_back();
    size.m_lKind = 5;
    size.m_dValue = 4096;
    const Bytes propertiesBody =
        VuvInventoryJoin({BE32Words({1, 5, 0}), VuvInventoryDouble(4096)});
    EXPECT_EQ(ToHex(WriteBody(properties, kItemsPart)), ToHex(propertiesBody));
    VUVHyperVInfo_Response_Msg back;
    ASSERT_TRUE(ReadBody(propertiesBody, back, kItemsPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_lResult, 0);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_dValue, 4096);
}
