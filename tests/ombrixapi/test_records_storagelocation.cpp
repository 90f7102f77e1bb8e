// The storage location messages (ombrixapi/operator/storagelocationmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: a location item's fixed part, paths of any
// character, empty headers, and names cut to their fields with the reader
// in step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/storagelocationmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kStorageLocationRecords[] = {
    QV_RECORD_TYPE(ExtStorageLocReq),      QV_RECORD_TYPE(ExtStorageLocResp),      QV_RECORD_TYPE(ExtStorageLocList),
    QV_RECORD_TYPE(ExtFillLevelsReq),      QV_RECORD_TYPE(ExtFillLevelsResp),      QV_RECORD_TYPE(ExtFillLevelsList),
    QV_RECORD_TYPE(StoragePathConvertReq), QV_RECORD_TYPE(StoragePathConvertResp), QV_RECORD_TYPE(StoragePathConvertList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kStorageLocationRows[] = {
    QV_MESSAGE_ROW(ExtStorageLoc, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ExtFillLevels, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StoragePathConvert, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& StorageLocationMessages() {
    static const CApiMessageTable s_Table({kStorageLocationRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(StorageLocation, kStorageLocationRecords);
QV_MESSAGE_CODEC_TESTS(StorageLocation, recordcheck::MessageCases(StorageLocationMessages()));

TEST(StorageLocationMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kStorageLocationRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(StorageLocationRecords, ALocationItemIsItsPathAndSeventyTwoFixedBytesInFieldOrder) {
    const ExtStorageLocList empty;
    ExpectWireSize(empty, 76);
    EXPECT_EQ(WriteRecord(empty), Bytes(76, 0));

    ExtStorageLocList item;
    item.m_nLocationId = (int64_t{1} << 32) + 3;
    item.m_sPath = "/z/";
    item.m_dTotalSize = 1.0;
    item.m_dGuardSize = 2.0;
    item.m_dUsedSize = 0.5;
    item.m_nMaxFiles = 100;
    item.m_nUsedFiles = 7;
    item.m_dFileSystemSize = 4.0;
    item.m_dFileSystemUsed = 1.5;
    item.m_nGroupId = -1;
    item.m_nVolumeId = -2;
    item.m_dTrashSize = 8.0;
    item.m_nTrashFiles = 9;
    ExpectWireSize(item, 76 + 8);
    EXPECT_EQ(ToHex(WriteRecord(item)),
              "00000003" "00000006" "002f007a002f0000" "3ff0000000000000" "4000000000000000" "3fe0000000000000"
              "00000064" "00000007" "4010000000000000" "3ff8000000000000" "ffffffff" "fffffffe"
              "4020000000000000" "00000009");
    ExtStorageLocList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(item), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nLocationId, 3);
    EXPECT_EQ(back.m_sPath, "/z/");
    EXPECT_EQ(back.m_nGroupId, -1);
    EXPECT_EQ(back.m_nVolumeId, -2);
    EXPECT_EQ(back.m_dTrashSize, 8.0);
    EXPECT_EQ(back.m_nTrashFiles, 9);

    ExtFillLevelsList level;
    level.m_dLevelLimit = 0.5;
    ExpectWireSize(level, 8);
    EXPECT_EQ(ToHex(WriteRecord(level)), "3fe0000000000000");
}

TEST(StorageLocationRecords, APathOfCharactersFromTheWholeRangeComesBackUnchanged) {
    // Two-, three- and four-byte UTF-8 (U+00E9, U+20AC, U+65E5, U+1F600):
    // the path is a string member, never cut to a character buffer.
    const std::string sPath = "/zdata/\xC3\xA9\xE2\x82\xAC/\xE6\x97\xA5\xF0\x9F\x98\x80/" + std::string(400, 'p');
    ExtStorageLocList item;
    item.m_sPath = sPath;
    ExtStorageLocList back;
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ASSERT_TRUE(ReadRecord(back, WriteRecord(item), eMode));
        EXPECT_EQ(back.m_sPath, sPath);
    }
    // The euro sign is one unit: byte count 2 and the unit high byte first.
    item.m_sPath = "\xE2\x82\xAC";
    EXPECT_EQ(ToHex(WriteRecord(item)).substr(8, 16), "0000000220ac0000");
}

TEST(StorageLocationRecords, NamesAreCutToTheirFieldsAndTheReaderStaysInStep) {
    const std::string sName60(60, 'n');
    // Written: a 60-character customer name goes out as its first 50.
    StoragePathConvertList item;
    strcpy(item.m_szCustomerName, sName60.c_str());
    Bytes expected = FromHex("00000000" "00000000");
    expected = Concat(expected, CountedUnits(sName60.substr(0, 50)));
    expected = Concat(expected, FromHex("00000000" "00000000" "00000000" "00000000" "00000000" "00000000"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));

    // Read: a peer's 60-character name keeps 50, terminated; a 13-character
    // serial number keeps 12; the fields after them are read where they
    // stand.
    Bytes body = Concat(FromHex("00000000"), CountedUnits("ACC1"));
    body = Concat(body, CountedUnits(sName60));
    body = Concat(body, CountedUnits("SERIAL-012345"));
    body = Concat(body, CountedUnits("Set"));
    body = Concat(body, CountedUnits("Dir"));
    body = Concat(body, ByteCountedUnits("file.pst"));
    body = Concat(body, ByteCountedUnits("Mail"));
    body = Concat(body, FromHex("00000007"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        StoragePathConvertList back;
        memset(back.m_szCustomerName, 'x', sizeof back.m_szCustomerName);
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szCustomerName), sName60.substr(0, 50));
        EXPECT_STREQ(back.m_szAccountNum, "ACC1");
        EXPECT_STREQ(back.m_szBoxSerial, "SERIAL-01234");
        EXPECT_STREQ(back.m_szSetName, "Set");
        EXPECT_STREQ(back.m_szDirName, "Dir");
        EXPECT_EQ(back.m_sFileName, "file.pst");
        EXPECT_EQ(back.m_sItemName, "Mail");
        EXPECT_EQ(back.m_nItemNumber, 7);
    }
}

TEST(StorageLocationMessages, EmptyHeadersAddNothingAndAnEmptyListIsItsCount) {
    ExtStorageLoc_Request_Msg locations;
    ExtFillLevels_Response_Msg levels;
    StoragePathConvert_Response_Msg names;
    for (Abstract_Api_Structure* pMessage : std::initializer_list<Abstract_Api_Structure*>{&locations, &levels, &names}) {
        EXPECT_EQ(pMessage->GetSize(nullptr, 1), 0);
        EXPECT_TRUE(WriteBody(*pMessage, 1).empty());
        EXPECT_EQ(pMessage->GetSize(nullptr, 3), 4);
        EXPECT_EQ(WriteBody(*pMessage, 3), FromHex("00000000"));
    }
}

TEST(StorageLocationMessages, ThreePathsGiveThreeAnswerItemsInTheirOrderAlsoWhenSomeNameNothing) {
    StoragePathConvert_Request_Msg request;
    for (const char* pszPath : {"\\1\\2\\3", "", "\\9"}) {
        StoragePathConvertList item;
        item.m_sPath = pszPath;
        request.m_Items.push_back(item);
    }
    StoragePathConvert_Request_Msg requestBack;
    ASSERT_TRUE(ReadBody(WriteBody(request, 3), requestBack, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(requestBack.m_Items.size(), 3u);
    EXPECT_EQ(requestBack.m_Items[0].m_sPath, "\\1\\2\\3");
    EXPECT_EQ(requestBack.m_Items[1].m_sPath, "");
    EXPECT_EQ(requestBack.m_Items[2].m_sPath, "\\9");

    // The answer: the first and last paths named something, the second
    // nothing (every field empty or 0: 36 bytes).
    StoragePathConvert_Response_Msg answer;
    answer.m_Items.resize(3);
    strcpy(answer.m_Items[0].m_szAccountNum, "A1");
    strcpy(answer.m_Items[2].m_szBoxSerial, "S9");
    answer.m_Items[2].m_nItemNumber = 4;
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(body.size(), 4u + (36 + 4) + 36 + (36 + 4));
    StoragePathConvert_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_STREQ(back.m_Items[0].m_szAccountNum, "A1");
    EXPECT_STREQ(back.m_Items[1].m_szAccountNum, "");
    EXPECT_EQ(back.m_Items[1].m_nItemNumber, 0);
    EXPECT_STREQ(back.m_Items[2].m_szBoxSerial, "S9");
    EXPECT_EQ(back.m_Items[2].m_nItemNumber, 4);
}
