// The library and stored-file list messages (ombrixapi/operator/
// librarylistmessages.h) through the message checks (common/recordcheck.h;
// their records run through the operator view family's record checks), then
// the bytes the consoles rely on: each record's fields in wire order, 64-bit
// numbers as their low 32 bits, the stored path cut to 255 units with the
// reader in step, and the bodies of the operations' parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/librarylistmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kLibraryListRows[] = {
    QV_MESSAGE_ROW(FileListGuiOnly, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvLibs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& LibraryListMessages() {
    static const CApiMessageTable s_Table({kLibraryListRows});
    return s_Table;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(LibraryList, recordcheck::MessageCases(LibraryListMessages()));

TEST(LibraryListMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kLibraryListRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(LibraryListRecords, LibraryQueryAndRowTravelInFieldOrderWithLongsAsTheirLow32Bits) {
    const QvLibsReq emptyQuery;
    ExpectWireSize(emptyQuery, 28);
    EXPECT_EQ(WriteRecord(emptyQuery), Bytes(28, 0));
    const QvLibsList emptyRow;
    ExpectWireSize(emptyRow, 60);
    EXPECT_EQ(WriteRecord(emptyRow), Bytes(60, 0));
    ExpectWireSize(QvLibsResp(), 0);

    // A listing of the system library, the largest ten first.
    QvLibsReq query;
    query.m_nClientID = -1;
    query.m_nAccountID = (int64_t{1} << 32) + 2;
    query.m_nMaxItems = 10;
    query.m_nSortOrder = 2;
    query.m_nKind = 1;
    strcpy(query.m_szAccountNum, "A1");
    strcpy(query.m_szBoxSnum, "S1");
    EXPECT_EQ(ToHex(WriteRecord(query)),
              "ffffffff" "00000002" "0000000a" "00000002" "00000001" "00000002" "00410031" "00000002" "00530031");

    // One reference of a library file: its id and the account in the two
    // doubles, then generation, file, client and request, the names, the
    // application, directory, publication time, status and account number.
    QvLibsList row;
    row.m_dFileSize = 11.0;
    row.m_dStoredSizeOrUsers = 4.0;
    row.m_nField3 = 3;
    row.m_nFileCount = 77;
    row.m_nClientID = 5;
    row.m_nField6 = 6;
    strcpy(row.m_szCompany, "Co");
    strcpy(row.m_szBoxSnum, "S1");
    row.m_nField9 = 2;
    row.m_nField10 = 9;
    row.m_nPubDate = (int64_t{3} << 32) + 0x5f000000;
    row.m_nStatus = 1;
    strcpy(row.m_szAccountNum, "A1");
    ExpectWireSize(row, 72);
    const Bytes bytes = WriteRecord(row);
    EXPECT_EQ(ToHex(bytes), "4026000000000000" "4010000000000000" "00000003" "0000004d" "00000005" "00000006"
                            "00000002" "0043006f" "00000002" "00530031" "00000002" "00000009" "5f000000"
                            "00000001" "00000002" "00410031");
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        QvLibsList back;
        ASSERT_TRUE(ReadRecord(back, bytes, eMode));
        EXPECT_EQ(back.m_dFileSize, 11.0);
        EXPECT_EQ(back.m_nFileCount, 77);
        EXPECT_STREQ(back.m_szCompany, "Co");
        EXPECT_EQ(back.m_nPubDate, 0x5f000000);
        EXPECT_STREQ(back.m_szAccountNum, "A1");
    }
    // A peer's 0xffffffff reads back as -1.
    QvLibsReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(query), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nClientID, -1);
    EXPECT_EQ(back.m_nAccountID, 2);
}

TEST(LibraryListRecords, StoredEntryAndItsRequestTravelInFieldOrder) {
    const FileListGuiOnlyReq emptyRequest;
    ExpectWireSize(emptyRequest, 20);
    const FileListGuiOnlyList emptyEntry;
    ExpectWireSize(emptyEntry, 68);
    EXPECT_EQ(WriteRecord(emptyEntry), Bytes(68, 0));

    // Mode 1: a directory's entries from the 21st on, at most ten.
    FileListGuiOnlyReq request;
    strcpy(request.m_szPath, "1/2");
    request.m_nOption = 4;
    request.m_nKind = 1;
    request.m_nField4 = 20;
    request.m_nField5 = 10;
    EXPECT_EQ(ToHex(WriteRecord(request)),
              "00000003" "0031002f" "00320000" "00000004" "00000001" "00000014" "0000000a");

    FileListGuiOnlyResp count;
    count.m_nField1 = 7;
    ExpectWireSize(count, 4);
    EXPECT_EQ(ToHex(WriteRecord(count)), "00000007");

    FileListGuiOnlyList entry;
    entry.m_nField1 = 1;
    entry.m_nField2 = 2;
    entry.m_dField3 = 0.5;
    entry.m_nField4 = 4;
    entry.m_nField5 = 5;
    entry.m_nField6 = 6;
    entry.m_nField7 = 7;
    entry.m_sName = "a.txt";
    entry.m_nField9 = 9;
    entry.m_dField10 = 1.0;
    entry.m_dField11 = 2.0;
    entry.m_nField12 = 12;
    entry.m_nField13 = 13;
    entry.m_nField14 = -1;
    ExpectWireSize(entry, 68 + 12);
    const Bytes bytes = WriteRecord(entry);
    EXPECT_EQ(ToHex(bytes), "00000001" "00000002" "3fe0000000000000" "00000004" "00000005" "00000006" "00000007"
                            "0000000a" "0061002e" "00740078" "00740000" "00000009" "3ff0000000000000"
                            "4000000000000000" "0000000c" "0000000d" "ffffffff");
    FileListGuiOnlyList back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sName, "a.txt");
    EXPECT_EQ(back.m_nField9, 9);
    EXPECT_EQ(back.m_dField11, 2.0);
    EXPECT_EQ(back.m_nField14, -1);
}

TEST(LibraryListRecords, StoredPathIsCutTo255UnitsAndTheFieldsAfterItAreReadInStep) {
    const std::string sPath300 = [] {
        std::string s;
        while (s.size() < 300)
            s += "12345/";
        return s.substr(0, 300);
    }();
    // Written: the first 255 units.
    FileListGuiOnlyReq request;
    strcpy(request.m_szPath, std::string(sPath300, 0, sizeof request.m_szPath - 1).c_str());
    request.m_nKind = 3;
    const Bytes written = WriteRecord(request);
    EXPECT_EQ(ToHex(written), ToHex(Concat(CountedUnits(sPath300.substr(0, 255)), FromHex("00000000" "00000003"
                                                                                           "00000000" "00000000"))));
    // Read: a peer's 300 units keep 255; the option, mode and counts after
    // them are read where they stand.
    const Bytes body = Concat(CountedUnits(sPath300), FromHex("00000002" "00000003" "00000014" "0000000a"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        FileListGuiOnlyReq back;
        memset(back.m_szPath, 'x', sizeof back.m_szPath);
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szPath), sPath300.substr(0, 255));
        EXPECT_EQ(back.m_nOption, 2);
        EXPECT_EQ(back.m_nKind, 3);
        EXPECT_EQ(back.m_nField4, 20);
        EXPECT_EQ(back.m_nField5, 10);
    }
}

TEST(LibraryListMessages, BodiesCarryTheOperationsPartsAndEmptyHeadersAddNothing) {
    // QvLibs: its answer's header is empty, so an answer of no items (a kind
    // without a query, or operation 1) is its count alone; the request's
    // header of operation 1 is the query record alone.
    QvLibs_Response_Msg none;
    EXPECT_EQ(none.GetSize(nullptr, 3), 4);
    EXPECT_EQ(WriteBody(none, 3), FromHex("00000000"));
    QvLibs_Request_Msg invalidate;
    invalidate.m_Header.m_nMaxItems = 42;
    EXPECT_EQ(ToHex(WriteBody(invalidate, 1)), "00000000" "00000000" "0000002a" "00000000" "00000000"
                                                "00000000" "00000000");

    // FileListGuiOnly mode 4: the count in the answer's header, no items.
    FileListGuiOnly_Response_Msg counted;
    counted.m_Header.m_nField1 = 7;
    const Bytes body = WriteBody(counted, 3);
    EXPECT_EQ(ToHex(body), "00000007" "00000000");
    FileListGuiOnly_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nField1, 7);
    EXPECT_TRUE(back.m_Items.empty());

    // Two entries read one byte at a time arrive whole and in order.
    FileListGuiOnly_Response_Msg entries;
    entries.m_Items.resize(2);
    entries.m_Items[0].m_sName = "first";
    entries.m_Items[1].m_sName = "second";
    entries.m_Items[1].m_nField1 = 3;
    FileListGuiOnly_Response_Msg entriesBack;
    ASSERT_TRUE(ReadBody(WriteBody(entries, 3), entriesBack, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(entriesBack.m_Items.size(), 2u);
    EXPECT_EQ(entriesBack.m_Items[0].m_sName, "first");
    EXPECT_EQ(entriesBack.m_Items[1].m_sName, "second");
    EXPECT_EQ(entriesBack.m_Items[1].m_nField1, 3);
}
