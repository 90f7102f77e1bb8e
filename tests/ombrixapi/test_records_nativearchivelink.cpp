// The native-archive link's messages and message set
// (ombrixapi/records/nativearchivelink.h) through the record and message
// checks (common/recordcheck.h), then every record's bytes in field order,
// written and read back one byte at a time, and the set's rows: which parts
// travel for each id, version and operation, and what lies outside.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/nativearchivelink.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kNativeArchiveLinkRecords[] = {
    QV_RECORD_TYPE(NativeArchiveLoginReq),
    QV_RECORD_TYPE(NativeArchiveLoginResp),
    QV_RECORD_TYPE(NativeArchiveLoginList),
    QV_RECORD_TYPE(NativeArchiveRequestReq),
    QV_RECORD_TYPE(NativeArchiveRequestResp),
    QV_RECORD_TYPE(NativeArchiveRequestList),
    QV_RECORD_TYPE(NativeArchiveDirReq),
    QV_RECORD_TYPE(NativeArchiveDirResp),
    QV_RECORD_TYPE(NativeArchiveDirList),
    QV_RECORD_TYPE(NativeArchiveFileReq),
    QV_RECORD_TYPE(NativeArchiveFileResp),
    QV_RECORD_TYPE(NativeArchiveFileList),
    QV_RECORD_TYPE(NativeArchiveCompleteReq),
    QV_RECORD_TYPE(NativeArchiveCompleteResp),
    QV_RECORD_TYPE(NativeArchiveCompleteList),
    QV_RECORD_TYPE(NativeArchiveQueueReq),
    QV_RECORD_TYPE(NativeArchiveQueueResp),
    QV_RECORD_TYPE(NativeArchiveQueueList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kNativeArchiveLinkRows[] = {
    QV_MESSAGE_ROW(NativeArchiveLogin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeArchiveRequest, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeArchiveDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeArchiveFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeArchiveComplete, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& NativeArchiveLinkTable() {
    static const CApiMessageTable s_Table({kNativeArchiveLinkRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(NativeArchiveLinkFamily, kNativeArchiveLinkRecords);
QV_MESSAGE_CODEC_TESTS(NativeArchiveLinkFamily, recordcheck::MessageCases(NativeArchiveLinkTable()));

TEST(NativeArchiveLinkRecords, TheLoginHeaderTravelsInFieldOrderAndReadsInStep) {
    NativeArchiveLoginReq login;
    login.m_lOne = 1;
    login.m_sVersion = "14.1.0.2";
    login.m_sMinVersion = "13.2.0.0";
    login.m_sHostName = "node-a";
    login.m_sArchiveKey = "aes-256-cbc$00ff";
    Bytes expected = Concat(BE32(1), ByteCountedUnits("14.1.0.2"));
    expected = Concat(expected, ByteCountedUnits("13.2.0.0"));
    expected = Concat(expected, ByteCountedUnits("node-a"));
    expected = Concat(expected, ByteCountedUnits("aes-256-cbc$00ff"));
    EXPECT_EQ(ToHex(WriteRecord(login)), ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NativeArchiveLoginReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(NativeArchiveLoginReq::Layout(), &login, &back), "");
    }
}

namespace nativearchivelink_golden {

// The record writes exactly the expected bytes and, read back from them one
// byte at a time, equals the original.
template <class R>
void ExpectGolden(const R& record, const Bytes& expected)
{
    SCOPED_TRACE(R::Layout().pszName);
    EXPECT_EQ(ToHex(WriteRecord(record)), ToHex(expected));
    EXPECT_EQ(apirecord::GetSize(record), static_cast<int64_t>(expected.size()));
    auto pBack = std::make_unique<R>();
    ASSERT_TRUE(ReadRecord(*pBack, expected, TestChannelMode::OneByte));
    EXPECT_EQ(recordcheck::DifferentFields(R::Layout(), &record, pBack.get()), "");
}

Bytes Texts(std::initializer_list<const char*> texts)
{
    Bytes out;
    for (const char* psz : texts)
        out = Concat(out, ByteCountedUnits(psz));
    return out;
}

Bytes Real(double d)
{
    Bytes out;
    PutBEDouble(out, d);
    return out;
}

}  // namespace nativearchivelink_golden

using nativearchivelink_golden::ExpectGolden;
using nativearchivelink_golden::Real;
using nativearchivelink_golden::Texts;

TEST(NativeArchiveLinkRecords, EveryRecordTravelsInFieldOrderAndReadsBackOneByteAtATime)
{
    NativeArchiveLoginResp loginResp;
    loginResp.m_sLoginText = "welcome";
    ExpectGolden(loginResp, Texts({"welcome"}));

    NativeArchiveRequestReq request;
    request.m_sAccountNumber = "1042";
    request.m_sCompanyName = "Ada Ltd";
    request.m_sBoxSnum = "SN-7";
    request.m_sDescription = "laptop";
    request.m_sRequestText = "all";
    request.m_lRequestNumber = 77;
    request.m_lThreadDir = 1;
    request.m_lThreadSingle = 10;
    request.m_lThreadMulti = 3;
    ExpectGolden(request, Concat(Concat(Concat(Texts({"1042", "Ada Ltd", "SN-7", "laptop", "all"}), BE32Words({77, 0})),
                                        Real(0)),
                                 BE32Words({1, 10, 3})));
    // A negative number travels as its low 32 bits and comes back sign-extended.
    request.m_lRequestNumber = -2;
    ExpectGolden(request, Concat(Concat(Concat(Texts({"1042", "Ada Ltd", "SN-7", "laptop", "all"}),
                                               BE32Words({0xFFFFFFFEu, 0})),
                                        Real(0)),
                                 BE32Words({1, 10, 3})));

    NativeArchiveRequestResp requestResp;
    requestResp.m_sText = "ok";
    requestResp.m_lValue = 5;
    ExpectGolden(requestResp, Concat(Texts({"ok"}), BE32(5)));

    NativeArchiveDirReq dir;
    dir.m_sPath = "C:/Data/x";
    ExpectGolden(dir, Texts({"C:/Data/x"}));
    NativeArchiveDirResp dirResp;
    dirResp.m_lDirId = 31;
    ExpectGolden(dirResp, BE32(31));
    NativeArchiveDirList held;
    held.m_sName = "a.txt";
    held.m_dValue = 2.5;
    ExpectGolden(held, Concat(Texts({"a.txt"}), Real(2.5)));

    auto pFile = std::make_unique<NativeArchiveFileReq>();
    pFile->m_lDirId = 31;
    pFile->m_lHandle = 9;
    pFile->m_sName = "a.txt";
    pFile->m_lChunk = 2;
    for (int i = 0; i < 16; ++i)
        pFile->m_Md5[i] = static_cast<char>(0xA0 + i);
    pFile->m_dLength = 5;
    pFile->m_nDataLength = 5;
    std::memcpy(pFile->m_Data, "hello", 5);
    Bytes fileBytes = Concat(Concat(BE32Words({31, 9}), Texts({"a.txt"})), BE32(2));
    for (int i = 0; i < 32; ++i)
        fileBytes.push_back(i < 16 ? static_cast<unsigned char>(0xA0 + i) : 0);
    fileBytes = Concat(Concat(Concat(fileBytes, BE32(0)), Real(5)), BE32(5));
    fileBytes = Concat(fileBytes, FromHex("68656c6c6f000000"));
    ExpectGolden(*pFile, fileBytes);
    // A full chunk: 52 bytes, the real, the name and the data.
    pFile->m_nDataLength = kNativeArchiveChunkBytes;
    pFile->m_dLength = kNativeArchiveChunkBytes;
    std::memset(pFile->m_Data, 0x5A, kNativeArchiveChunkBytes);
    EXPECT_EQ(apirecord::GetSize(*pFile), 52 + 8 + 4 + 12 + kNativeArchiveChunkBytes);

    NativeArchiveFileResp fileResp;
    fileResp.m_lHandle = 4711;
    ExpectGolden(fileResp, BE32(4711));

    NativeArchiveCompleteReq complete;
    complete.m_lComplete = 1;
    ExpectGolden(complete, Concat(BE32Words({1, 0}), Real(0)));
    NativeArchiveCompleteResp completeResp;
    completeResp.m_lValue = 3;
    ExpectGolden(completeResp, BE32(3));

    NativeArchiveQueueReq queue;
    queue.m_lState = 1;
    ExpectGolden(queue, BE32(1));
    ExpectGolden(NativeArchiveQueueResp(), Bytes());
    ExpectGolden(NativeArchiveRequestList(), Bytes());
    ExpectGolden(NativeArchiveFileList(), Bytes());
    ExpectGolden(NativeArchiveCompleteList(), Bytes());
    ExpectGolden(NativeArchiveQueueList(), Bytes());
}

TEST(NativeArchiveLinkRecords, ChunkDataLongerThanTheAreaIsCutAndTheRestSkipped)
{
    // A chunk announcing one byte more than the area, then a trailing int32
    // that must still be read in step.
    Bytes body = Concat(Concat(BE32Words({1, 0}), Texts({"f"})), BE32(0));
    body.resize(body.size() + 32, 0);
    body = Concat(Concat(Concat(body, BE32(0)), Real(0)), BE32(kNativeArchiveChunkBytes + 1));
    body.resize(body.size() + kNativeArchiveChunkBytes + 4, 0x11);
    auto pBack = std::make_unique<NativeArchiveFileReq>();
    ASSERT_TRUE(ReadRecord(*pBack, body));
    EXPECT_EQ(pBack->m_sName, "f");
    EXPECT_EQ(static_cast<unsigned char>(pBack->m_Data[kNativeArchiveChunkBytes - 1]), 0x11);
}

TEST(NativeArchiveLinkSet, EachMessageCarriesItsPartsAndNothingElseIsInTheSet)
{
    const struct {
        int32_t nId, nVersion, nOperation;
        int nFlags;  // -1: outside the set
    } cases[] = {
        {10, 1, 0, 0},       {5490, 1, 0, 5},     {5562, 1, 0, 5},      {5492, 1, 0, 5},
        {5494, 1, 0, 13},    {5498, 1, 0, 5},     {5500, 1, 0, 1},      {5496, 2, 0, 1},
        {5496, 2, 1, 1},     {5496, 2, 2, 5},     {5496, 2, 3, 1},      {5496, 2, 4, 1},
        {5496, 2, 5, -1},    {5496, 2, -1, -1},   {5496, 1, 0, -1},     {5490, 1, 1, -1},
        {5490, 2, 0, -1},    {10, 2, 0, -1},      {5494, 1, 1, -1},     {5500, 2, 0, -1},
        {5498, 1, -1, -1},   {5502, 1, 0, -1},    {5491, 1, 0, -1},     {0, 1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nId) + " v" + std::to_string(c.nVersion) + " op" + std::to_string(c.nOperation));
        EXPECT_EQ(nativearchiveset::OperationFlags(c.nId, c.nVersion, c.nOperation), c.nFlags);
    }
    // The factory knows ids and versions, not operations.
    const struct {
        int32_t nId, nVersion;
        bool bMade;
    } made[] = {
        {10, 1, true},    {5490, 1, true},  {5492, 1, true},  {5494, 1, true},   {5496, 2, true},
        {5498, 1, true},  {5500, 1, true},  {5562, 1, true},  {5496, 1, false},  {5492, 2, false},
        {5500, 0, false}, {10, 2, false},   {5502, 1, false}, {5493, 1, false},
    };
    for (const auto& m : made) {
        SCOPED_TRACE(std::to_string(m.nId) + " v" + std::to_string(m.nVersion));
        for (int nDirection : {1, 2, 0}) {
            std::unique_ptr<Abstract_Api_Structure> pMade(nativearchiveset::Create(m.nId, m.nVersion, nDirection));
            ASSERT_EQ(pMade != nullptr, m.bMade);
            if (pMade) {
                EXPECT_EQ(pMade->m_nMessageId, m.nId);
                EXPECT_EQ(pMade->m_nVersion, m.nVersion);
            }
        }
    }
    // Direction 1 makes the request, any other the response.
    std::unique_ptr<Abstract_Api_Structure> pRequest(nativearchiveset::Create(5494, 1, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(nativearchiveset::Create(5494, 1, 7));
    EXPECT_NE(dynamic_cast<NativeArchiveDir_Request_Msg*>(pRequest.get()), nullptr);
    EXPECT_NE(dynamic_cast<NativeArchiveDir_Response_Msg*>(pResponse.get()), nullptr);
    std::unique_ptr<Abstract_Api_Structure> pQueue(nativearchiveset::Create(5500, 1, 1));
    EXPECT_NE(MessageHeader<NativeArchiveQueueReq>(pQueue.get()), nullptr);
}
