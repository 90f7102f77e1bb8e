// The branding and hotfix directory messages
// (ombrixapi/operator/brandingdirmessages.h) through the record and message
// checks (common/recordcheck.h), then the bytes the consoles and the
// billing service rely on: the records' sizes, the fields in their order
// with the texts cut to their widths (by the writer, and by the reader with
// the fields behind them in step), and the bodies of the operations' parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/brandingdirmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kBrandingDirRecords[] = {
    QV_RECORD_TYPE(CustomerBrandingDirReq),  QV_RECORD_TYPE(CustomerBrandingDirResp),
    QV_RECORD_TYPE(CustomerBrandingDirList), QV_RECORD_TYPE(HotfixDirReq),
    QV_RECORD_TYPE(HotfixDirResp),           QV_RECORD_TYPE(HotfixDirList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBrandingDirRows[] = {
    QV_MESSAGE_ROW(CustomerBrandingDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(HotfixDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BrandingDirMessageTable() {
    static const CApiMessageTable s_Table({kBrandingDirRows});
    return s_Table;
}

template <size_t N>
void SetBrandingDirText(char (&field)[N], const std::string& s) {
    ASSERT_LT(s.size(), N);
    memcpy(field, s.c_str(), s.size() + 1);
}

}  // namespace

QV_RECORD_CODEC_TESTS(BrandingDirFamily, kBrandingDirRecords);
QV_MESSAGE_CODEC_TESTS(BrandingDirFamily, recordcheck::MessageCases(BrandingDirMessageTable()));

TEST(BrandingDirMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBrandingDirRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BrandingDirRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(CustomerBrandingDirReq(), 4 + 4);
    ExpectWireSize(CustomerBrandingDirResp(), 0);
    ExpectWireSize(CustomerBrandingDirList(), 4 + 4 + 4);
    ExpectWireSize(HotfixDirReq(), 8);
    ExpectWireSize(HotfixDirResp(), 0);
    ExpectWireSize(HotfixDirList(), 8 + 4 * 4);

    HotfixDirReq numbers;
    numbers.m_lParam1 = 7;
    numbers.m_lParam2 = -2;
    EXPECT_EQ(ToHex(WriteRecord(numbers)), "00000007" "fffffffe");
    ExpectWireSize(numbers, 8);
}

// Each text field written past its width sends its first characters only;
// a peer's longer text is cut on reading and the fields behind it read in
// step, in every channel mode.
TEST(BrandingDirRecords, TextsAreCutToTheirWidthsWithTheFieldsBehindInStep) {
    // The customer's item: an 11-character account number sends 10.
    CustomerBrandingDirList customer;
    customer.m_lAccountID = -1;  // names the customer by account number
    SetBrandingDirText(customer.m_szAccountNum, "ACC45678901");
    customer.m_sBrandingDir = "Partner";
    const Bytes customerWire =
        Concat(Concat(BE32(0xFFFFFFFFu), CountedUnits("ACC4567890")), ByteCountedUnits("Partner"));
    EXPECT_EQ(ToHex(WriteRecord(customer)), ToHex(customerWire));
    EXPECT_EQ(apirecord::GetSize(customer), static_cast<int64_t>(customerWire.size()));
    const Bytes customerPeer =
        Concat(Concat(BE32(0xFFFFFFFFu), CountedUnits("ACC45678901")), ByteCountedUnits("Partner"));

    // The hotfix entry: company name 51 characters (50 sent), client number
    // 13 (12 sent), the path behind them.
    HotfixDirList entry;
    entry.m_lCustID = 12;
    SetBrandingDirText(entry.m_szCompanyName, std::string(51, 'C'));
    SetBrandingDirText(entry.m_szAccountNum, "A-1");
    entry.m_lBoxID = 345;
    SetBrandingDirText(entry.m_szQvBoxNumber, "0123456789abc");
    entry.m_sPath = "Hotfix7";
    const auto hotfixWire = [](const std::string& sCompany, const std::string& sBox) {
        Bytes b = Concat(BE32(12), CountedUnits(sCompany));
        b = Concat(Concat(b, CountedUnits("A-1")), BE32(345));
        return Concat(Concat(b, CountedUnits(sBox)), ByteCountedUnits("Hotfix7"));
    };
    const Bytes entryWire = hotfixWire(std::string(50, 'C'), "0123456789ab");
    EXPECT_EQ(ToHex(WriteRecord(entry)), ToHex(entryWire));
    EXPECT_EQ(apirecord::GetSize(entry), static_cast<int64_t>(entryWire.size()));
    const Bytes entryPeer = hotfixWire(std::string(60, 'C'), "0123456789abcdef");

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        for (const Bytes* pBytes : {&customerWire, &customerPeer}) {
            CustomerBrandingDirList back;
            ASSERT_TRUE(ReadRecord(back, *pBytes, eMode));
            EXPECT_EQ(back.m_lAccountID, -1);
            EXPECT_STREQ(back.m_szAccountNum, "ACC4567890");
            EXPECT_EQ(back.m_sBrandingDir, "Partner");
        }
        for (const Bytes* pBytes : {&entryWire, &entryPeer}) {
            HotfixDirList back;
            ASSERT_TRUE(ReadRecord(back, *pBytes, eMode));
            EXPECT_EQ(back.m_lCustID, 12);
            EXPECT_EQ(std::string(back.m_szCompanyName), std::string(50, 'C'));
            EXPECT_STREQ(back.m_szAccountNum, "A-1");
            EXPECT_EQ(back.m_lBoxID, 345);
            EXPECT_STREQ(back.m_szQvBoxNumber, "0123456789ab");
            EXPECT_EQ(back.m_sPath, "Hotfix7");
        }
    }
}

TEST(BrandingDirMessages, EachOperationsBodyIsTheHeaderOrTheItemsAlone) {
    // CustomerBrandingDir 1: the request's header alone (id, then the
    // account number), no count.
    CustomerBrandingDir_Request_Msg list;
    EXPECT_EQ(list.m_nMessageId, 5180);
    EXPECT_EQ(list.m_nVersion, 1);
    list.m_Header.m_lAccountID = 7;
    SetBrandingDirText(list.m_Header.m_szAccountNum, "X");
    list.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(list, kHeaderPart)), "00000007" "00000001" "00580000");

    // CustomerBrandingDir 0: the count and the items, no header bytes.
    CustomerBrandingDir_Request_Msg set;
    set.m_Header.m_lAccountID = 99;  // not sent
    CustomerBrandingDirList& item = set.m_Items.emplace_back();
    item.m_lAccountID = 3;
    item.m_sBrandingDir = "";
    const Bytes setBody = Concat(BE32(1), Concat(Concat(BE32(3), CountedUnits("")), ByteCountedUnits("")));
    EXPECT_EQ(ToHex(WriteBody(set, kItemsPart)), ToHex(setBody));
    CustomerBrandingDir_Request_Msg setBack;
    ASSERT_TRUE(ReadBody(setBody, setBack, kItemsPart, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(setBack.m_Items.size(), 1u);
    EXPECT_EQ(setBack.m_Items[0].m_lAccountID, 3);
    EXPECT_EQ(setBack.m_Header.m_lAccountID, 0);

    // HotfixDir 2's answer: an empty header, then the candidate directories.
    HotfixDir_Response_Msg dirs;
    EXPECT_EQ(dirs.m_nMessageId, 5186);
    EXPECT_EQ(dirs.m_nVersion, 3);
    dirs.m_Items.emplace_back().m_sPath = "A";
    dirs.m_Items.emplace_back().m_sPath = "Default";
    const auto candidate = [](const std::string& sName) {
        Bytes b = Concat(Concat(BE32(0), CountedUnits("")), CountedUnits(""));
        return Concat(Concat(Concat(b, BE32(0)), CountedUnits("")), ByteCountedUnits(sName));
    };
    const Bytes dirsBody = Concat(BE32(2), Concat(candidate("A"), candidate("Default")));
    EXPECT_EQ(ToHex(WriteBody(dirs, kHeaderPart | kItemsPart)), ToHex(dirsBody));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        HotfixDir_Response_Msg back;
        ASSERT_TRUE(ReadBody(dirsBody, back, kHeaderPart | kItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[1].m_sPath, "Default");
    }
}
