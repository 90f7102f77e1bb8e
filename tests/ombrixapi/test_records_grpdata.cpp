// The group directory-check and file-data records and their messages: the
// record and message checks (common/recordcheck.h) over the family, then
// hand-built bodies for what the wire fixes (the order of the description's
// values and texts, DirValue2 held in 32 bits, the Data block and its
// padding, texts cut to the string limit with the next field whole), the
// block prefix of each file kind and the id checks every handler shares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpwireids.h"

namespace {

const recordcheck::RecordType kGrpDataRecords[] = {
    QV_RECORD_TYPE(GrpCheckDirReq), QV_RECORD_TYPE(GrpCheckDirResp), QV_RECORD_TYPE(GrpCheckDirList),
    QV_RECORD_TYPE(GrpFileDataReq), QV_RECORD_TYPE(GrpFileDataResp), QV_RECORD_TYPE(GrpFileDataList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kGrpDataRows[] = {
    QV_MESSAGE_ROW(GrpCheckDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpFileData, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GrpDataMessages() {
    static const CApiMessageTable s_Table({kGrpDataRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(GrpData, kGrpDataRecords);
QV_MESSAGE_CODEC_TESTS(GrpData, recordcheck::MessageCases(GrpDataMessages()));

TEST(GrpDataRecords, CheckDirHeaderTravelsValuesAndTextsInWireOrder) {
    GrpCheckDir_Request_Msg request;
    GrpCheckDirReq& h = request.m_Header;
    h.m_nAppId = 1;
    h.m_nDirId = 2;
    h.m_nDirType = 3;
    h.m_nDirTime = 4;
    h.m_sDirName = "N";
    h.m_nDirValue1 = 11;
    h.m_nDirValue2 = 22;
    h.m_nDirValue3 = 33;
    h.m_nDirValue4 = 44;
    h.m_nDirValue5 = 55;
    h.m_sDirText1 = "a";
    h.m_sDirText2 = "bc";
    h.m_nDirFlags = 0x90;
    request.m_Items.push_back({-1, 77});
    const Bytes header = WriteBody(request, 1);
    EXPECT_EQ(header, FromHex("00000001 00000002 00000003 00000004"
                              "00000002 004e0000"
                              "0000000b 00000037 0000002c 00000016 00000021"
                              "00000004 00620063"
                              "00000002 00610000"
                              "00000090"));
    // 40 bytes and the three strings.
    EXPECT_EQ(request.GetSize(nullptr, 1), 40 + 8 + 8 + 8);
    // The time-push entry of a directory that holds only that file.
    EXPECT_EQ(WriteBody(request, 2), FromHex("00000001 ffffffff 0000004d"));

    GrpCheckDir_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 3), back, 3).bExact);
    EXPECT_EQ(back.m_Header.m_sDirText1, "a");
    EXPECT_EQ(back.m_Header.m_sDirText2, "bc");
    EXPECT_EQ(back.m_Header.m_nDirValue2, 22);
    EXPECT_EQ(back.m_Header.m_nDirValue5, 55);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_nFileId, kGrpTimePushFileId);
    EXPECT_EQ(back.m_Items[0].m_nGenId, 77);
}

TEST(GrpDataRecords, ValuesOutsideInt32ArriveAsTheirLowBitsSignExtended) {
    GrpCheckDir_Request_Msg request;
    request.m_Header.m_nDirValue1 = (int64_t{1} << 32) + 5;
    request.m_Header.m_nDirValue3 = int64_t{1} << 31;
    request.m_Header.m_nDirValue2 = -7;
    GrpCheckDir_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 1), back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_nDirValue1, 5);
    EXPECT_EQ(back.m_Header.m_nDirValue3, INT32_MIN);
    EXPECT_EQ(back.m_Header.m_nDirValue2, -7);
}

TEST(GrpDataRecords, AnOverlongNameArrivesCutWithTheNextFieldsWhole) {
    // A DirName longer than the string limit: the reader keeps the limit's
    // units, consumes the rest, and the values after it land in their fields.
    const std::string sLong(XDRArchive::MAX_STD_STRING_UNITS + 40, 'x');
    Bytes body = FromHex("00000001 00000002 00000003 00000004");
    body = Concat(body, ByteCountedUnits(sLong));
    body = Concat(body, FromHex("0000000b 00000037 0000002c 00000016 00000021"));
    body = Concat(body, ByteCountedUnits("t2"));
    body = Concat(body, ByteCountedUnits("t1"));
    body = Concat(body, FromHex("00000010"));
    GrpCheckDir_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_sDirName.size(), XDRArchive::MAX_STD_STRING_UNITS);
    EXPECT_EQ(back.m_Header.m_nDirValue1, 11);
    EXPECT_EQ(back.m_Header.m_nDirValue3, 33);
    EXPECT_EQ(back.m_Header.m_sDirText2, "t2");
    EXPECT_EQ(back.m_Header.m_sDirText1, "t1");
    EXPECT_EQ(back.m_Header.m_nDirFlags, 0x10);
}

TEST(GrpDataRecords, FileDataBlocksTakeTheirDataAndPadding) {
    struct Case {
        int32_t nLength;
        int64_t nWire;  // bytes of the header part
    } const kCases[] = {{0, 48}, {1, 52}, {32799, 48 + 32800}, {32800, 48 + 32800}};
    for (const Case& c : kCases) {
        GrpFileData_Request_Msg block;
        GrpFileDataReq& h = block.m_Header;
        h.m_nAppId = 1;
        h.m_nDirId = 2;
        h.m_nFileId = -1;
        h.m_nGenId = 1700000000;
        h.m_nFileType = 8;
        h.m_nDataFlags = kGrpFileDataResumed;
        for (int i = 0; i < 16; ++i) h.m_Signature[i] = static_cast<char>(0xc0 + i);
        h.m_nSeqId = 320;
        h.m_nDataLength = c.nLength;
        const Bytes data = Pattern(static_cast<size_t>(c.nLength), 9);
        if (c.nLength > 0) std::memcpy(h.m_Data, data.data(), data.size());

        const Bytes body = WriteBody(block, 1);
        ASSERT_EQ(static_cast<int64_t>(body.size()), c.nWire) << c.nLength;
        EXPECT_EQ(block.GetSize(nullptr, 1), c.nWire) << c.nLength;
        EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 48)),
                  "00000001" "00000002" "ffffffff" "6553f100" "00000008" "00000002"
                  "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf" "00000140" + ToHex(BE32(static_cast<uint32_t>(c.nLength))))
            << c.nLength;
        // Zero padding after a block that is not a multiple of 4.
        for (size_t i = 48 + static_cast<size_t>(c.nLength); i < body.size(); ++i) EXPECT_EQ(body[i], 0) << i;

        GrpFileData_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 1).bExact) << c.nLength;
        EXPECT_EQ(back.m_Header.m_nFileId, kGrpTimePushFileId);
        EXPECT_EQ(back.m_Header.m_nSeqId, 320);
        ASSERT_EQ(back.m_Header.m_nDataLength, c.nLength);
        EXPECT_EQ(Bytes(back.m_Header.m_Data, back.m_Header.m_Data + c.nLength), data);
    }
}

TEST(GrpDataRecords, AnOverlongDataBlockIsCutAndItsRestConsumed) {
    Bytes body = FromHex("00000001 00000002 00000003 00000004 00000000 00000000"
                         "00000000 00000000 00000000 00000000 00000007");
    const Bytes data = Pattern(kGrpFileDataMax + 100, 4);
    PutBE32(body, static_cast<uint32_t>(data.size()));
    body = Concat(body, data);
    GrpFileData_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_nSeqId, 7);
    ASSERT_EQ(back.m_Header.m_nDataLength, kGrpFileDataMax);
    EXPECT_EQ(std::memcmp(back.m_Header.m_Data, data.data(), kGrpFileDataMax), 0);
}

TEST(GrpDataRecords, CountsAboveTheLimitReadAsNoElements) {
    for (const char* pszCount : {"02faf081", "ffffffff"}) {
        GrpCheckDir_Response_Msg answer;
        answer.m_Items.resize(3);
        ASSERT_TRUE(ReadBody(FromHex(pszCount), answer, 2).bComplete) << pszCount;
        EXPECT_TRUE(answer.m_Items.empty()) << pszCount;
    }
    // A directory whose files the target all holds: the count 0 alone.
    GrpCheckDir_Response_Msg none;
    EXPECT_EQ(WriteBody(none, 3), FromHex("00000000"));
}

TEST(GrpDataRecords, BlockPrefixFollowsTheFileKind) {
    const int32_t kExpected[] = {0, 0, 8, 32, 0, 8, 32, 32, 40, 40, 0};
    for (int64_t nKind = 0; nKind <= 10; ++nKind)
        EXPECT_EQ(GrpBlockPrefixSize(nKind), kExpected[nKind]) << nKind;
    EXPECT_EQ(GrpBlockPrefixSize(-1), 0);
}

TEST(GrpWireIds, IdsBelowOneAreRefusedBeforeAPathIsBuilt) {
    struct Case {
        int64_t nApp, nDir, nFile, nGen;
        bool bUsable;
    } const kCases[] = {
        {1, 1, 1, 1, true},
        {1, 1, kGrpTimePushFileId, 1700000000, true},
        {1, 1, kGrpTimePushFileId, 0, true},  // the time-push value names no path
        {0, 1, 1, 1, false},
        {1, 0, 1, 1, false},
        {1, 1, 0, 1, false},
        {1, 1, -2, 1, false},
        {1, 1, 1, 0, false},
        {1, 1, 1, -5, false},                 // a hidden generation
        {-1, 1, 1, 1, false},
        {1, INT32_MIN, 1, 1, false},
    };
    for (const Case& c : kCases) {
        GrpFileDataReq block;
        block.m_nAppId = c.nApp;
        block.m_nDirId = c.nDir;
        block.m_nFileId = c.nFile;
        block.m_nGenId = c.nGen;
        GrpResumeInfoReq resume{c.nApp, c.nDir, c.nFile, c.nGen};
        GrpCheckFileReq check{c.nApp, c.nDir, c.nFile, c.nGen};
        CApiError e1, e2, e3;
        EXPECT_EQ(CheckGrpFileIds(block, e1), c.bUsable) << c.nApp << " " << c.nDir << " " << c.nFile << " " << c.nGen;
        EXPECT_EQ(CheckGrpFileIds(resume, e2), c.bUsable);
        EXPECT_EQ(CheckGrpFileIds(check, e3), c.bUsable);
        for (const CApiError* p : {&e1, &e2, &e3}) {
            if (c.bUsable) {
                EXPECT_EQ(p->m_nNumber, 0);
            } else {
                EXPECT_NE(p->m_nNumber, 0);
                EXPECT_EQ(p->m_nType, 0x301);
            }
        }
    }
}

TEST(GrpWireIds, CheckDirMayNameTheRootAndApplicationsButNothingBelowOne) {
    using Items = std::vector<GrpCheckDirList>;
    struct Case {
        const char* pszWhat;
        int64_t nApp, nDir;
        Items items;
        bool bUsable;
    } const kCases[] = {
        {"root with applications", 0, 0, {{1, 0}, {2, 5}}, true},
        {"root naming application 0", 0, 0, {{1, 0}, {0, 0}}, false},
        {"application with directories", 3, 0, {{7, -1}}, true},
        {"application naming directory -1", 3, 0, {{-1, 9}}, false},
        {"directory with files and time-push", 3, 7, {{1, 1}, {2, 9}, {kGrpTimePushFileId, 42}}, true},
        {"directory naming generation 0", 3, 7, {{1, 0}}, false},
        {"directory naming a hidden generation", 3, 7, {{1, -1}}, false},
        {"directory naming file 0", 3, 7, {{0, 1}}, false},
        {"empty directory", 3, 7, {}, true},
        {"directory without application", 0, 7, {}, false},
        {"negative application", -1, 0, {}, false},
        {"negative directory", 3, -7, {}, false},
    };
    for (const Case& c : kCases) {
        GrpCheckDirReq header;
        header.m_nAppId = c.nApp;
        header.m_nDirId = c.nDir;
        CApiError error;
        EXPECT_EQ(CheckGrpDirectoryIds(header, c.items, error), c.bUsable) << c.pszWhat;
        EXPECT_EQ(error.m_nNumber != 0, !c.bUsable) << c.pszWhat;
    }
}
