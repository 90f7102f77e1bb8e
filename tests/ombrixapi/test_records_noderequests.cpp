// The node-bound operator requests' records and messages (media orders, a
// node's directories, validation, recompression, trash, initial import,
// standby-VM restore) through the record and message tests
// (common/recordcheck.h), their stated sizes, and the cuts of character
// buffers: a text longer than a buffer carries is cut, and the field after
// it arrives whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"

namespace {

const recordcheck::RecordType kNodeRequestRecords[] = {
    QV_RECORD_TYPE(RestoreCDReq),       QV_RECORD_TYPE(RestoreCDResp),       QV_RECORD_TYPE(RestoreCDList),
    QV_RECORD_TYPE(QvSGetDirsReq),      QV_RECORD_TYPE(QvSGetDirsResp),      QV_RECORD_TYPE(QvSGetDirsList),
    QV_RECORD_TYPE(SysValidationReq),   QV_RECORD_TYPE(SysValidationResp),   QV_RECORD_TYPE(SysValidationList),
    QV_RECORD_TYPE(SysCompressionReq),  QV_RECORD_TYPE(SysCompressionResp),  QV_RECORD_TYPE(SysCompressionList),
    QV_RECORD_TYPE(EmptyTrashReq),      QV_RECORD_TYPE(EmptyTrashResp),      QV_RECORD_TYPE(EmptyTrashList),
    QV_RECORD_TYPE(StartInitImportReq), QV_RECORD_TYPE(StartInitImportResp), QV_RECORD_TYPE(StartInitImportList),
    QV_RECORD_TYPE(VUVRestoreReq),      QV_RECORD_TYPE(VUVRestoreResp),      QV_RECORD_TYPE(VUVRestoreList),
};

using recordcheck::kAllParts;
const ApiMessageEntry kNodeRequestRows[] = {
    QV_MESSAGE_ROW(RestoreCD, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvSGetDirs, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SysValidation, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SysCompression, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EmptyTrash, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StartInitImport, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVRestore, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvTree, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& NodeRequestMessages() {
    static const CApiMessageTable s_Table({kNodeRequestRows});
    return s_Table;
}

// The wire form of a character field holding n copies of 'x', as the
// archive writes it: the count, the UTF-16 units, padding.
Bytes WideText(size_t n) {
    Bytes b;
    PutBE32(b, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        b.push_back(0);
        b.push_back('x');
    }
    while (b.size() % 4 != 0) b.push_back(0);
    return b;
}

}  // namespace

QV_RECORD_CODEC_TESTS(NodeRequests, kNodeRequestRecords);
QV_MESSAGE_CODEC_TESTS(NodeRequests, recordcheck::MessageCases(NodeRequestMessages()));

TEST(NodeRequestRecords, StatedSizes) {
    using recordcheck::ExpectWireSize;
    ExpectWireSize(RestoreCDReq(), 40 + 3 * 8 + 2 * 4 + 2 * 4);
    ExpectWireSize(RestoreCDResp(), 4);
    ExpectWireSize(RestoreCDList(), 52 + 5 * 8 + 9 * 4 + 2 * 4);
    ExpectWireSize(QvSGetDirsReq(), 148 + 3 * 4);
    ExpectWireSize(QvSGetDirsList(), 4 + 4);
    ExpectWireSize(SysValidationReq(), 24 + 2 * 4);
    ExpectWireSize(SysCompressionReq(), 24 + 2 * 4);
    ExpectWireSize(EmptyTrashReq(), 16 + 4);
    ExpectWireSize(EmptyTrashResp(), 4);
    ExpectWireSize(StartInitImportReq(), 4 + 4 + 24);
    ExpectWireSize(StartInitImportResp(), 4);
    ExpectWireSize(StartInitImportList(), 8 + 2 * 4);
    ExpectWireSize(VUVRestoreReq(), 24);
    ExpectWireSize(VUVRestoreResp(), 0);
    ExpectWireSize(VUVRestoreList(), 12);
}

// A buffer's text is cut to what it carries on writing; a longer text read
// from the wire is cut to the same and the rest skipped; either way the
// next field is read whole.
TEST(NodeRequestRecords, CutTextsLeaveTheNextFieldWhole) {
    {
        SCOPED_TRACE("StartInitImportReq: client number of 39 bytes, 12 characters");
        StartInitImportReq request;
        std::memset(request.m_szBoxNumber, 'x', sizeof request.m_szBoxNumber - 1);
        request.m_nMaxImports = 5;
        request.m_nThreads = 6;
        StartInitImportReq back;
        ASSERT_TRUE(recordcheck::ReadRecord(back, recordcheck::WriteRecord(request)));
        EXPECT_EQ(std::string(back.m_szBoxNumber), std::string(12, 'x'));
        EXPECT_EQ(back.m_nMaxImports, 5);
        EXPECT_EQ(back.m_nThreads, 6);

        // 20 characters from the wire: 12 kept, the field after them whole.
        Bytes body;
        PutBE32(body, 0);  // empty path
        for (uint32_t n : {1u, 2u, 3u}) PutBE32(body, n);
        body = Concat(std::move(body), WideText(20));
        for (uint32_t n : {7u, 8u, 9u}) PutBE32(body, n);
        StartInitImportReq read;
        ASSERT_TRUE(recordcheck::ReadRecord(read, body));
        EXPECT_EQ(std::string(read.m_szBoxNumber), std::string(12, 'x'));
        EXPECT_EQ(read.m_nMaxImports, 7);
        EXPECT_EQ(read.m_nThreads, 8);
        EXPECT_EQ(read.m_nNodeId, 9);
    }
    {
        SCOPED_TRACE("RestoreCDList: mailing address of 246 bytes, 81 characters");
        RestoreCDList item;
        std::memset(item.m_szMailing, 'x', sizeof item.m_szMailing - 1);
        std::strcpy(item.m_szTelephone, "555");
        RestoreCDList back;
        ASSERT_TRUE(recordcheck::ReadRecord(back, recordcheck::WriteRecord(item)));
        EXPECT_EQ(std::string(back.m_szMailing), std::string(81, 'x'));
        EXPECT_STREQ(back.m_szTelephone, "555");
    }
    {
        SCOPED_TRACE("RestoreCDReq: user name of 153 bytes, 50 characters");
        RestoreCDReq request;
        std::memset(request.m_szUserName, 'x', sizeof request.m_szUserName - 1);
        request.m_nCopies = 4;
        RestoreCDReq back;
        ASSERT_TRUE(recordcheck::ReadRecord(back, recordcheck::WriteRecord(request)));
        EXPECT_EQ(std::string(back.m_szUserName), std::string(50, 'x'));
        EXPECT_EQ(back.m_nCopies, 4);
    }
    {
        SCOPED_TRACE("SysStatusList: name of 93 bytes, 30 characters");
        Bytes body;
        for (uint32_t n : {51u, 2u, 3u, 4u}) PutBE32(body, n);
        PutBE32(body, 0);  // empty text
        body = Concat(std::move(body), WideText(45));
        PutBE32(body, 77);
        SysStatusList row;
        ASSERT_TRUE(recordcheck::ReadRecord(row, body));
        EXPECT_EQ(row.m_nKind, 51);
        EXPECT_EQ(std::string(row.m_szUser), std::string(30, 'x'));
        EXPECT_EQ(row.m_nConnectionId, 77);
    }
}
