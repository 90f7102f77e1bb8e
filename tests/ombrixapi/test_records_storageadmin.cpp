// The storage administration messages (ombrixapi/operator/
// storageadminmessages.h) through the record and message checks
// (common/recordcheck.h), then what the consoles and the user tool rely on:
// the stated sizes, each record's fields in order (the filer's flag before
// its three parameters), the empty headers that leave a body of the count
// alone, and a filer list that keeps all eight fields between the user
// tool's build and the server's read, both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/storageadminmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kStorageAdminRecords[] = {
    QV_RECORD_TYPE(ExtRetireManagerReq), QV_RECORD_TYPE(ExtRetireManagerResp), QV_RECORD_TYPE(ExtRetireManagerList),
    QV_RECORD_TYPE(ExtStorageScanReq),   QV_RECORD_TYPE(ExtStorageScanResp),   QV_RECORD_TYPE(ExtStorageScanList),
    QV_RECORD_TYPE(StorageFilerReq),     QV_RECORD_TYPE(StorageFilerResp),     QV_RECORD_TYPE(StorageFilerList),
    QV_RECORD_TYPE(StorageVolumeReq),    QV_RECORD_TYPE(StorageVolumeResp),    QV_RECORD_TYPE(StorageVolumeList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kStorageAdminRows[] = {
    QV_MESSAGE_ROW(ExtRetireManager, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ExtStorageScan, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StorageFiler, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StorageVolume, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& StorageAdminMessages() {
    static const CApiMessageTable s_Table({kStorageAdminRows});
    return s_Table;
}

// The filer the user tool registers for its own snapshot storage.
StorageFilerList UserToolFiler() {
    StorageFilerList filer;
    filer.m_nFilerType = 4;
    filer.m_sAddress = "127.0.0.1";
    filer.m_sParam1 = "root";
    filer.m_sParam2 = "aes-256-cbc$00FF10EE";
    return filer;
}

// A filer whose every field holds a value of its own.
StorageFilerList NumberedFiler() {
    StorageFilerList filer;
    filer.m_nFilerId = 0x101;
    filer.m_nFilerType = 21;
    filer.m_sAddress = "filer-a.example";
    filer.m_nPort = 443;
    filer.m_nFlags = 1;
    filer.m_sParam1 = "admin";
    filer.m_sParam2 = "aes-256-cbc$ABCDEF0123";
    filer.m_sParam3 = "p3 \xc3\xa4";  // a two-byte character
    return filer;
}

}  // namespace

QV_RECORD_CODEC_TESTS(StorageAdmin, kStorageAdminRecords);
QV_MESSAGE_CODEC_TESTS(StorageAdmin, recordcheck::MessageCases(StorageAdminMessages()));

TEST(StorageAdminMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kStorageAdminRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(StorageAdminRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ExtRetireManagerReq(), 4);
    ExpectWireSize(ExtRetireManagerResp(), 4);
    ExpectWireSize(ExtRetireManagerList(), 32);  // six numbers and a double
    ExpectWireSize(ExtStorageScanReq(), 16);     // 12 and the empty path
    ExpectWireSize(StorageFilerList(), 32);      // 16 and four empty texts
    EXPECT_EQ(WriteRecord(StorageFilerList()), Bytes(32, 0));
    ExpectWireSize(StorageVolumeList(), 20);     // 8 and three empty texts
    for (const ApiRecordLayout* pLayout :
         {&ExtStorageScanResp::Layout(), &ExtStorageScanList::Layout(), &StorageFilerReq::Layout(),
          &StorageFilerResp::Layout(), &StorageVolumeReq::Layout(), &StorageVolumeResp::Layout()}) {
        SCOPED_TRACE(pLayout->pszName);
        EXPECT_EQ(pLayout->nFields, 0u);
        EXPECT_EQ(apirecord::MinWireSize(*pLayout), 0);
    }
}

TEST(StorageAdminRecords, EachRecordTravelsInFieldOrder) {
    ExtRetireManagerList job;
    job.m_nLocationId = 1;
    job.m_nAccountId = 2;
    job.m_nBoxId = 3;
    job.m_nSetId = 4;
    job.m_nStatus = -1;
    job.m_nDirsMoved = (int64_t{1} << 32) + 6;  // its low 32 bits only
    job.m_dBytesMoved = 1.5;
    EXPECT_EQ(ToHex(WriteRecord(job)), "00000001" "00000002" "00000003" "00000004" "ffffffff" "00000006"
                                       "3ff8000000000000");

    ExtStorageScanReq scan;
    scan.m_nLocationId = 7;
    scan.m_sPath = "/s";
    scan.m_nThreadCount = 3;
    scan.m_nUseLock = 1;
    ExpectWireSize(scan, 12 + 8);
    EXPECT_EQ(ToHex(WriteRecord(scan)), "00000007" "00000004" "002f0073" "00000003" "00000001");

    const StorageFilerList filer = NumberedFiler();
    Bytes expected = FromHex("00000101" "00000015");
    expected = Concat(expected, ByteCountedUnits("filer-a.example"));
    expected = Concat(expected, FromHex("000001bb" "00000001"));  // port, then the flag
    expected = Concat(expected, ByteCountedUnits("admin"));
    expected = Concat(expected, ByteCountedUnits("aes-256-cbc$ABCDEF0123"));
    expected = Concat(expected, FromHex("00000008" "00700033002000e4"));  // "p3 ä": 4 units
    EXPECT_EQ(ToHex(WriteRecord(filer)), ToHex(expected));
    ExpectWireSize(filer, expected.size());

    StorageVolumeList volume;
    volume.m_nVolumeId = 9;
    volume.m_nFilerId = 0x101;
    volume.m_sName = "storage";
    volume.m_sPath = "/";
    volume.m_sSnapPath = "/.zfs";
    expected = Concat(FromHex("00000009" "00000101"), ByteCountedUnits("storage"));
    expected = Concat(expected, ByteCountedUnits("/"));
    expected = Concat(expected, ByteCountedUnits("/.zfs"));
    EXPECT_EQ(ToHex(WriteRecord(volume)), ToHex(expected));
    StorageVolumeList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(StorageVolumeList::Layout(), &volume, &back).empty())
        << recordcheck::DifferentFields(StorageVolumeList::Layout(), &volume, &back);
}

TEST(StorageAdminMessages, EmptyHeadersWriteNothingAndAListWithoutItemsIsTheCountAlone) {
    StorageFiler_Request_Msg filers;
    EXPECT_EQ(ToHex(WriteBody(filers, 1)), "");
    EXPECT_EQ(ToHex(WriteBody(filers, 3)), "00000000");
    StorageVolume_Response_Msg volumes;
    EXPECT_EQ(ToHex(WriteBody(volumes, 3)), "00000000");
    ExtStorageScan_Response_Msg scanned;
    EXPECT_EQ(ToHex(WriteBody(scanned, 3)), "00000000");
    // The retirement list: the maximum, then the count.
    ExtRetireManager_Response_Msg jobs;
    jobs.m_Header.m_nCfgValue = 2;
    EXPECT_EQ(ToHex(WriteBody(jobs, 3)), "00000002" "00000000");

    StorageVolume_Request_Msg back;
    back.m_Items.resize(3);
    ASSERT_TRUE(ReadBody(FromHex("00000000"), back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_TRUE(back.m_Items.empty());
}

TEST(StorageAdminMessages, AFilerListKeepsAllEightFieldsBetweenTheUserToolAndTheServer) {
    // The user tool's add (the request's items) as the server reads it, and
    // the server's list (the answer's items) as the user tool reads it.
    StorageFiler_Request_Msg toolRequest;
    toolRequest.m_Items.push_back(UserToolFiler());
    toolRequest.m_Items.push_back(NumberedFiler());
    const Bytes requestBody = WriteBody(toolRequest, API_FLAG_REQ_LIST);
    EXPECT_EQ(ToHex(Bytes(requestBody.begin(), requestBody.begin() + 12)), "00000002" "00000000" "00000004");
    StorageFiler_Request_Msg serverRequest;
    ASSERT_TRUE(ReadBody(requestBody, serverRequest, API_FLAG_REQ_LIST, TestChannelMode::OneByte).bExact);

    StorageFiler_Response_Msg serverAnswer;
    serverAnswer.m_Items = serverRequest.m_Items;
    StorageFiler_Response_Msg toolAnswer;
    ASSERT_TRUE(ReadBody(WriteBody(serverAnswer, 2), toolAnswer, 2, TestChannelMode::RefuseEveryOther).bExact);

    const StorageFilerList sent[] = {UserToolFiler(), NumberedFiler()};
    for (const auto* pItems : {&serverRequest.m_Items, &toolAnswer.m_Items}) {
        ASSERT_EQ(pItems->size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(recordcheck::DifferentFields(StorageFilerList::Layout(), &sent[i], &(*pItems)[i]).empty())
                << i << ": " << recordcheck::DifferentFields(StorageFilerList::Layout(), &sent[i], &(*pItems)[i]);
    }
    EXPECT_EQ(toolAnswer.m_Items[1].m_sParam2, "aes-256-cbc$ABCDEF0123");
    EXPECT_EQ(toolAnswer.m_Items[1].m_nFlags, 1);
    EXPECT_EQ(toolAnswer.m_Items[1].m_sParam3, "p3 \xc3\xa4");
}
