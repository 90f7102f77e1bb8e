// The standby-VM link's records and message set (ombrixapi/vuv/): every
// record and message through the shared checks (common/recordcheck.h),
// the bytes the standby-VM server relies on (changed-block headers, the
// fixed password and key fields, upgrade chunks, configuration chunks, the
// version items), the refusals of over-long values, the wiping of secrets,
// and the set's classification and factory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "ombrixapi/vuv/vuvmessageset.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace vuvlinkrecords {
namespace {

const recordcheck::RecordType kVuvLinkRecords[] = {
    QV_RECORD_TYPE(VUVVersionReq),        QV_RECORD_TYPE(VUVVersionResp),       QV_RECORD_TYPE(VUVVersionList),
    QV_RECORD_TYPE(VUVMachineReq),        QV_RECORD_TYPE(VUVMachineResp),       QV_RECORD_TYPE(VUVMachineList),
    QV_RECORD_TYPE(VUVDiskReq),           QV_RECORD_TYPE(VUVDiskResp),          QV_RECORD_TYPE(VUVDiskList),
    QV_RECORD_TYPE(VUVFileReq),           QV_RECORD_TYPE(VUVFileResp),          QV_RECORD_TYPE(VUVFileList),
    QV_RECORD_TYPE(VDRESXInfoReq),        QV_RECORD_TYPE(VDRESXInfoResp),       QV_RECORD_TYPE(VDRESXInfoList),
    QV_RECORD_TYPE(VUVUpgradeReq),        QV_RECORD_TYPE(VUVUpgradeResp),       QV_RECORD_TYPE(VUVUpgradeList),
    QV_RECORD_TYPE(VUVPowerReq),          QV_RECORD_TYPE(VUVPowerResp),         QV_RECORD_TYPE(VUVPowerList),
    QV_RECORD_TYPE(VUVHyperVDiskReq),     QV_RECORD_TYPE(VUVHyperVDiskResp),    QV_RECORD_TYPE(VUVHyperVDiskList),
    QV_RECORD_TYPE(VUVHyperVMachineReq),  QV_RECORD_TYPE(VUVHyperVMachineResp), QV_RECORD_TYPE(VUVHyperVMachineList),
    QV_RECORD_TYPE(VUVMachineConfigReq),  QV_RECORD_TYPE(VUVMachineConfigResp), QV_RECORD_TYPE(VUVMachineConfigList),
};

template <class Header, class List, int Id, int Version>
Abstract_Api_Structure* MakePlainVuv()
{
    return new Api_Structure<Header, List>(Id, Version);
}

using recordcheck::kAllParts;
constexpr ApiMessageEntry kVuvLinkRows[] = {
    QV_MESSAGE_ROW(VUVVersion, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVMachine, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVDisk, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    {5242, 2, &VUVFile_Request_Msg::Create, &MakePlainVuv<VUVFileResp, VUVFileList, 5242, 2>,
     {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr, {}},
    QV_MESSAGE_ROW(VDRESXInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    {5246, 1, &VUVUpgrade_Request_Msg::Create, &MakePlainVuv<VUVUpgradeResp, VUVUpgradeList, 5246, 1>,
     {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr, {}},
    QV_MESSAGE_ROW(VUVPower, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVHyperVDisk, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVHyperVMachine, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVMachineConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& VuvLinkMessageTable()
{
    static const CApiMessageTable s_Table({kVuvLinkRows});
    return s_Table;
}

Bytes VuvJoin(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out = Concat(out, part);
    return out;
}

// The 33-byte password field on the wire: the text, zero bytes to 33, three
// zero bytes of padding.
Bytes VuvPasswordField(const std::string& sText)
{
    Bytes field(36, 0);
    memcpy(field.data(), sText.data(), sText.size());
    return field;
}

}  // namespace

QV_RECORD_CODEC_TESTS(VuvLink, kVuvLinkRecords);
QV_MESSAGE_CODEC_TESTS(VuvLink, recordcheck::MessageCases(VuvLinkMessageTable()));

TEST(VuvLinkRecords, EachRecordTakesItsStatedBytesWithEmptyTexts)
{
    ExpectWireSize(VUVVersionReq(), 0);
    ExpectWireSize(VUVVersionResp(), 0);
    ExpectWireSize(VUVVersionList(), 16);
    ExpectWireSize(VUVMachineReq(), 324 + 6 * 4);
    ExpectWireSize(VUVMachineResp(), 8 + 4);
    ExpectWireSize(VUVMachineList(), 4 + 2 * 4);
    ExpectWireSize(VUVDiskReq(), 12 + 4);
    ExpectWireSize(VUVDiskResp(), 20 + 4);
    ExpectWireSize(VUVDiskList(), 4 + 2 * 4);
    ExpectWireSize(VUVFileReq(), 20);
    ExpectWireSize(VUVFileResp(), 0);
    ExpectWireSize(VUVFileList(), 0);
    ExpectWireSize(VDRESXInfoReq(), 36 + 4 + 3 * 4);
    ExpectWireSize(VDRESXInfoResp(), 8 + 4);
    ExpectWireSize(VDRESXInfoList(), 16);
    ExpectWireSize(VUVUpgradeReq(), 4);
    ExpectWireSize(VUVUpgradeResp(), 0);
    ExpectWireSize(VUVUpgradeList(), 4);
    ExpectWireSize(VUVPowerReq(), 36 + 5 * 4);
    ExpectWireSize(VUVPowerResp(), 4 + 4);
    ExpectWireSize(VUVPowerList(), 0);
    ExpectWireSize(VUVHyperVDiskReq(), 144 + 5 * 4);
    ExpectWireSize(VUVHyperVDiskResp(), 16);
    ExpectWireSize(VUVHyperVDiskList(), 12);
    ExpectWireSize(VUVHyperVMachineReq(), 136 + 6 * 4);
    ExpectWireSize(VUVHyperVMachineResp(), 8);
    ExpectWireSize(VUVHyperVMachineList(), 20 + 3 * 4);
    ExpectWireSize(VUVMachineConfigReq(), 4);
    ExpectWireSize(VUVMachineConfigResp(), 0);
    ExpectWireSize(VUVMachineConfigList(), 4 + 4);
}

TEST(VuvLinkRecords, AChangedBlockStartsWithItsFourteenHeaderBytesAndMustFitTheField)
{
    // Block index 105 of a disk whose first block is 100: ordinal 5.
    VUVFileReq request;
    request.m_lMachineId = 7;
    request.m_lDiskKey = 2000;
    request.m_lBlockIndex = 105;
    const Bytes block = FromHex("a1a2a3a4a5");
    CApiError error;
    ASSERT_TRUE(SetVUVChangedBlock(request, {2, 3, 0, 5}, block.data(), block.size(), error));
    EXPECT_EQ(ToHex(WriteRecord(request)),
              ToHex(VuvJoin({BE32Words({7, 2000, 105, 0, 19}), FromHex("0203050000000500000000000000"), block,
                             Bytes(1, 0)})));
    VUVChangedBlockHeader header;
    ASSERT_TRUE(ReadVUVChangedBlock(request, header));
    EXPECT_EQ(header.nKind, 2);
    EXPECT_EQ(header.nKeyType, 3);
    EXPECT_EQ(header.nLength, 5u);
    EXPECT_EQ(header.nOrdinal, 5u);

    // A block and its header fill the 66,560 bytes at most; one byte more is
    // refused and leaves the request as it was.
    const Bytes largest(kVUVFileDataMax - kVUVChangedBlockHeaderBytes, 0x5A);
    ASSERT_TRUE(SetVUVChangedBlock(request, {1, 8, 0, 1ull << 40}, largest.data(), largest.size(), error));
    EXPECT_EQ(request.m_nDataLen, 66560);
    ASSERT_TRUE(ReadVUVChangedBlock(request, header));
    EXPECT_EQ(header.nOrdinal, 1ull << 40);
    const Bytes tooLarge(largest.size() + 1, 0x77);
    EXPECT_FALSE(SetVUVChangedBlock(request, {2, 3, 0, 6}, tooLarge.data(), tooLarge.size(), error));
    EXPECT_TRUE(HasKey(error, "QVERR_INVALID_DATA_LEN"));
    EXPECT_EQ(request.m_nDataLen, 66560);
    EXPECT_EQ(static_cast<unsigned char>(request.m_bufData[0]), 1);
    EXPECT_EQ(static_cast<unsigned char>(request.m_bufData[14]), 0x5A);

    // A data field whose header names more bytes than follow is no block.
    request.m_nDataLen = 18;
    EXPECT_FALSE(ReadVUVChangedBlock(request, header));
    request.m_nDataLen = 13;
    EXPECT_FALSE(ReadVUVChangedBlock(request, header));
}

TEST(VuvLinkRecords, EsxPasswordsFillTheir33BytesAndLongerOnesAreRefusedUnsent)
{
    for (const std::string& sPassword : {std::string("s3cr!"), std::string(32, 'p'), std::string()}) {
        SCOPED_TRACE(sPassword.size());
        CApiError error;
        VDRESXInfoReq info;
        info.m_sEsxAddress = "esx1";
        info.m_lNumber = 1;
        ASSERT_TRUE(SetVUVEsxPassword(info.m_szEsxPassword, sPassword, error));
        EXPECT_EQ(ToHex(WriteRecord(info)), ToHex(VuvJoin({ByteCountedUnits("esx1"), BE32(0),
                                                          VuvPasswordField(sPassword), BE32Words({0, 1})})));
        VUVPowerReq power;
        power.m_sEsxUser = "root";
        ASSERT_TRUE(SetVUVEsxPassword(power.m_szEsxPassword, sPassword, error));
        EXPECT_EQ(ToHex(WriteRecord(power)), ToHex(VuvJoin({ByteCountedUnits("root"), VuvPasswordField(sPassword),
                                                           BE32Words({0, 0, 0, 0})})));
        VDRESXInfoReq back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(info), TestChannelMode::OneByte));
        EXPECT_EQ(std::string(back.m_szEsxPassword, strnlen(back.m_szEsxPassword, 33)), sPassword);
        EXPECT_EQ(back.m_szEsxPassword[32], '\0');
    }
    // 33 characters do not fit: refused, the field left all zero, the text
    // named nowhere.
    const std::string sLong = "A-very-long-password-of-33-chars!";
    ASSERT_EQ(sLong.size(), 33u);
    VUVMachineReq machine;
    CApiError error;
    ASSERT_TRUE(SetVUVEsxPassword(machine.m_szEsxPassword, "old", error));
    EXPECT_FALSE(SetVUVEsxPassword(machine.m_szEsxPassword, sLong, error));
    EXPECT_TRUE(HasKey(error, "QVERR_INVALID_DATA_LEN"));
    EXPECT_EQ(error.m_sText.find("A-very"), std::string::npos);
    EXPECT_EQ(Bytes(machine.m_szEsxPassword, machine.m_szEsxPassword + 33), Bytes(33, 0));
}

TEST(VuvLinkRecords, DataKeysCarryExactlyTheirTypesKeyLength)
{
    const std::string sKey(40, 'k');
    const struct {
        int32_t nType;
        size_t nBytes;
    } cases[] = {{0, 0}, {1, 0}, {2, 8}, {3, 16}, {4, 24}, {5, 32}, {6, 16}, {7, 24}, {8, 32}, {9, 0}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nType);
        VUVMachineReq machine;
        machine.SetClientKey(c.nType, sKey);
        machine.SetAccountKey(c.nType, sKey);
        Bytes expected(128, 0);
        memset(expected.data(), 'k', c.nBytes);
        EXPECT_EQ(Bytes(machine.m_szClientKey, machine.m_szClientKey + 128), expected);
        EXPECT_EQ(Bytes(machine.m_szAccountKey, machine.m_szAccountKey + 128), expected);
        EXPECT_EQ(machine.m_nClientKeyType, c.nType);
        EXPECT_EQ(machine.m_nAccountKeyType, c.nType);
        // A key shorter than its type's length: its bytes, zeros after them.
        machine.SetClientKey(c.nType, "abc");
        Bytes shortKey(128, 0);
        memcpy(shortKey.data(), "abc", std::min<size_t>(3, c.nBytes));
        EXPECT_EQ(Bytes(machine.m_szClientKey, machine.m_szClientKey + 128), shortKey);
    }
    // The fields' places: the client key behind the machine name, its type
    // after it, then the account key and its type.
    VUVMachineReq machine;
    machine.SetClientKey(2, "12345678");
    machine.SetAccountKey(9, sKey);
    Bytes clientKey(128, 0);
    memcpy(clientKey.data(), "12345678", 8);
    EXPECT_EQ(ToHex(WriteRecord(machine)),
              ToHex(VuvJoin({BE32Words({0, 0, 0}), Bytes(36, 0), BE32Words({0, 0, 0, 0}), clientKey, BE32(2),
                             Bytes(128, 0), BE32Words({9, 0, 0, 0, 0, 0})})));
}

TEST(VuvLinkRecords, AHyperVPasswordTravelsAsItsFirst128BytesUnconverted)
{
    std::string sPassword(150, 'x');
    for (size_t i = 0; i < sPassword.size(); ++i)
        sPassword[i] = static_cast<char>('!' + i % 90);
    VUVHyperVDiskReq disk;
    SetVUVHostPassword(disk.m_szHostPassword, sPassword);
    disk.m_lDiskHandle = 12;
    // A data request: the handle, every other field empty or zero.
    EXPECT_EQ(ToHex(WriteRecord(disk)), ToHex(VuvJoin({BE32Words({0, 0}), FromText(sPassword.substr(0, 128)),
                                                      BE32Words({0, 0, 12, 0, 0, 0, 0})})));
    VUVHyperVDiskReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(disk), TestChannelMode::OneByte));
    EXPECT_EQ(std::string(VUVHostPasswordText(back.m_szHostPassword)), sPassword.substr(0, 128));

    // A short one: its bytes, zeros after them; a data request without one
    // carries 128 zero bytes.
    VUVHyperVMachineReq machine;
    SetVUVHostPassword(machine.m_szHostPassword, "pw");
    Bytes field(128, 0);
    field[0] = 'p';
    field[1] = 'w';
    EXPECT_EQ(ToHex(WriteRecord(machine)), ToHex(VuvJoin({BE32Words({0, 0}), field, BE32Words({0, 0, 0, 0, 0, 0})})));
    EXPECT_EQ(ToHex(WriteRecord(VUVHyperVDiskReq())), ToHex(VuvJoin({BE32Words({0, 0}), Bytes(128, 0),
                                                                     BE32Words({0, 0, 0, 0, 0, 0, 0})})));
}

TEST(VuvLinkRecords, PasswordsAndKeysAreWipedWhenTheirRecordGoes)
{
    {
        alignas(VUVMachineReq) unsigned char storage[sizeof(VUVMachineReq)];
        auto* p = ::new (storage) VUVMachineReq();
        memset(p->m_szEsxPassword, 0x5A, sizeof p->m_szEsxPassword);
        memset(p->m_szClientKey, 0x5A, sizeof p->m_szClientKey);
        memset(p->m_szAccountKey, 0x5A, sizeof p->m_szAccountKey);
        p->~VUVMachineReq();
        for (size_t nAt : {offsetof(VUVMachineReq, m_szEsxPassword), offsetof(VUVMachineReq, m_szClientKey),
                           offsetof(VUVMachineReq, m_szAccountKey)})
            EXPECT_EQ(Bytes(storage + nAt, storage + nAt + 33), Bytes(33, 0)) << nAt;
    }
    {
        alignas(VDRESXInfoReq) unsigned char storage[sizeof(VDRESXInfoReq)];
        auto* p = ::new (storage) VDRESXInfoReq();
        memset(p->m_szEsxPassword, 0x5A, sizeof p->m_szEsxPassword);
        p->~VDRESXInfoReq();
        const size_t nAt = offsetof(VDRESXInfoReq, m_szEsxPassword);
        EXPECT_EQ(Bytes(storage + nAt, storage + nAt + 33), Bytes(33, 0));
    }
    {
        alignas(VUVPowerReq) unsigned char storage[sizeof(VUVPowerReq)];
        auto* p = ::new (storage) VUVPowerReq();
        memset(p->m_szEsxPassword, 0x5A, sizeof p->m_szEsxPassword);
        p->~VUVPowerReq();
        const size_t nAt = offsetof(VUVPowerReq, m_szEsxPassword);
        EXPECT_EQ(Bytes(storage + nAt, storage + nAt + 33), Bytes(33, 0));
    }
    {
        alignas(VUVHyperVDiskReq) unsigned char storage[sizeof(VUVHyperVDiskReq)];
        auto* p = ::new (storage) VUVHyperVDiskReq();
        memset(p->m_szHostPassword, 0x5A, sizeof p->m_szHostPassword);
        p->~VUVHyperVDiskReq();
        const size_t nAt = offsetof(VUVHyperVDiskReq, m_szHostPassword);
        EXPECT_EQ(Bytes(storage + nAt, storage + nAt + 128), Bytes(128, 0));
    }
    {
        alignas(VUVHyperVMachineReq) unsigned char storage[sizeof(VUVHyperVMachineReq)];
        auto* p = ::new (storage) VUVHyperVMachineReq();
        memset(p->m_szHostPassword, 0x5A, sizeof p->m_szHostPassword);
        p->~VUVHyperVMachineReq();
        const size_t nAt = offsetof(VUVHyperVMachineReq, m_szHostPassword);
        EXPECT_EQ(Bytes(storage + nAt, storage + nAt + 128), Bytes(128, 0));
    }
}

TEST(VuvLinkRecords, AnUpgradePackageTravelsInChunksOf65536Bytes)
{
    using Steps = std::vector<VUVUpgradeStep>;
    EXPECT_EQ(VUVUpgradeSteps(10), (Steps{{1, 0, 10}, {2, 10, 0}}));
    EXPECT_EQ(VUVUpgradeSteps(65536), (Steps{{1, 0, 65536}, {2, 65536, 0}}));
    EXPECT_EQ(VUVUpgradeSteps(65537), (Steps{{1, 0, 65536}, {2, 65536, 1}}));
    EXPECT_EQ(VUVUpgradeSteps(3 * 65536 + 7), (Steps{{1, 0, 65536}, {0, 65536, 65536}, {0, 131072, 65536},
                                                     {2, 196608, 7}}));
    EXPECT_EQ(VUVUpgradeSteps(0), (Steps{{1, 0, 0}, {2, 0, 0}}));

    // Operations 0 and 1 carry the item list alone; 2 the kind before it.
    VUVUpgrade_Request_Msg first;
    VUVUpgradeList& chunk = first.m_Items.emplace_back();
    chunk.m_nDataLen = 10;
    memcpy(chunk.m_bufData, "0123456789", 10);
    first.m_Header.m_nPackageKind = 2;
    const int nFirstParts = vuvmessageset::OperationFlags(true, 5246, 1, kVUVUpgradeOpFirst);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(first, nFirstParts & 3)),
              ToHex(VuvJoin({BE32Words({1, 10}), FromText("0123456789"), Bytes(2, 0)})));
    VUVUpgrade_Request_Msg end;
    end.m_Header.m_nPackageKind = 1;
    const int nEndParts = vuvmessageset::OperationFlags(true, 5246, 1, kVUVUpgradeOpEnd);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(end, nEndParts & 3)), ToHex(BE32Words({1, 0})));
}

TEST(VuvLinkRecords, AConfigurationTextIsCutInChunksAtCharacterBoundaries)
{
    struct Case {
        const char* pszWhat;
        std::string sText;
        std::vector<size_t> chunks;
    };
    const std::string sEuro = "\xE2\x82\xAC";       // three bytes
    const std::string sEmoji = "\xF0\x9F\x98\x80";  // four bytes
    const Case cases[] = {
        {"2,500 bytes", std::string(2500, 'c'), {1024, 1024, 452}},
        {"exactly 1,024 bytes", std::string(1024, 'c'), {1024}},
        {"1,025 bytes", std::string(1025, 'c'), {1024, 1}},
        {"an empty text", std::string(), {}},
        {"a three-byte character across the cut", std::string(1022, 'a') + sEuro + "b", {1022, 4}},
        {"a four-byte character ending at the cut", std::string(1020, 'a') + sEmoji + "b", {1024, 1}},
        {"a four-byte character across the cut", std::string(1021, 'a') + sEmoji, {1021, 4}},
        {"continuation bytes without a lead byte", std::string(1020, 'a') + std::string(8, '\x80'), {1024, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        VUVMachineConfig_Request_Msg request;
        AppendVUVConfigChunks(request, c.sText);
        ASSERT_EQ(request.m_Items.size(), c.chunks.size());
        std::string sJoined;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(request.m_Items[i].m_lPartIndex, static_cast<int64_t>(i));
            EXPECT_EQ(request.m_Items[i].m_sText.size(), c.chunks[i]) << i;
            sJoined += request.m_Items[i].m_sText;
        }
        EXPECT_EQ(sJoined, c.sText);
    }
    // A chunk of multi-byte text travels as its UTF-16 units: "€" is one.
    VUVMachineConfig_Request_Msg request;
    request.m_Header.m_lMachineId = 7001;
    AppendVUVConfigChunks(request, sEuro);
    const int nParts = vuvmessageset::OperationFlags(true, 5676, 2, 0);
    EXPECT_EQ(nParts, 11);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, nParts & 3)),
              ToHex(VuvJoin({BE32Words({7001, 1, 0, 2}), FromHex("20ac0000")})));
}

TEST(VuvLinkRecords, TheVersionItemsCarryAWindowsServersNegatedMajor)
{
    // The answer -13, 2, 0, 1 read a byte at a time; a third item is read
    // and stays unused by the link.
    const Bytes body = BE32Words({2, static_cast<uint32_t>(-13), 2, 0, 1, 99, 0, 0, 0});
    VUVVersion_Response_Msg answer;
    const BodyRead read = ReadBody(body, answer, kItemsPart, TestChannelMode::OneByte);
    ASSERT_TRUE(read.bExact);
    ASSERT_EQ(answer.m_Items.size(), 2u);
    EXPECT_EQ(answer.m_Items[0].m_nMajor, -13);
    EXPECT_EQ(answer.m_Items[0].m_nMinor, 2);
    EXPECT_EQ(answer.m_Items[0].m_nRelease, 0);
    EXPECT_EQ(answer.m_Items[0].m_nBuild, 1);

    // The request: its two items, no header.
    VUVVersion_Request_Msg request;
    request.m_Items.push_back({14, 1, 0, 2});
    request.m_Items.push_back({13, 2, 0, 0});
    const int nParts = vuvmessageset::OperationFlags(true, 5248, 1, 0);
    EXPECT_EQ(nParts, 10);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, nParts & 3)),
              ToHex(BE32Words({2, 14, 1, 0, 2, 13, 2, 0, 0})));
}

TEST(VuvMessageSet, ClassifiesEveryTripleAsTheTableSays)
{
    struct Case {
        const char* pszWhat;
        bool bLoggedIn;
        int32_t nId;
        int32_t nVersion;
        int32_t nOperation;
        int nExpected;
    };
    const Case cases[] = {
        {"keep-alive", false, 10, 1, 0, 0},
        {"disk status", true, 5238, 8, 1, 13},
        {"disk operation 0", true, 5238, 8, 0, 9},
        {"disk open progress", false, 5238, 8, 8, 13},
        {"disk operation 9", true, 5238, 8, 9, -1},
        {"ESX login test", true, 5240, 3, 6, 5},
        {"ESX listing", true, 5240, 3, 5, 13},
        {"file data", true, 5242, 2, 0, 1},
        {"changed block", true, 5242, 2, 1, 1},
        {"file operation 2", true, 5242, 2, 2, -1},
        {"machine create", true, 5244, 10, 2, 15},
        {"machine close incremental", true, 5244, 10, 7, 13},
        {"machine operation 8", true, 5244, 10, 8, -1},
        {"machine in version 9", true, 5244, 9, 1, -1},
        {"upgrade chunk", true, 5246, 1, 0, 2},
        {"upgrade end", true, 5246, 1, 2, 3},
        {"version exchange", false, 5248, 1, 0, 10},
        {"version operation 1 logged in", true, 5248, 1, 1, -1},
        {"version operation 1 not logged in", false, 5248, 1, 1, -2},
        {"power on", true, 5282, 2, 2, 5},
        {"power operation 5", true, 5282, 2, 5, -1},
        {"message status", false, 5562, 1, 0, 5},
        {"Hyper-V info properties", true, 5566, 5, 5, 9},
        {"Hyper-V disk data", true, 5578, 3, 0, 3},
        {"Hyper-V disk close", true, 5578, 3, 3, 5},
        {"Hyper-V machine power-on", true, 5580, 6, 4, 15},
        {"machine configuration", true, 5676, 2, 0, 11},
        {"machine configuration version 1", true, 5676, 1, 0, -1},
        {"a response id", true, 5249, 1, 0, -1},
        {"outside the set, not logged in", false, 4000, 1, 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vuvmessageset::OperationFlags(c.bLoggedIn, c.nId, c.nVersion, c.nOperation), c.nExpected)
            << c.pszWhat;
}

TEST(VuvMessageSet, FailedExchangesAreNamedByTheirOperation)
{
    EXPECT_STREQ(vuvmessageset::OperationName(5244, 10, 0), "Op_VUVMachineDelete");
    EXPECT_STREQ(vuvmessageset::OperationName(5244, 10, 1), "Op_VUVMachineOpen");
    EXPECT_STREQ(vuvmessageset::OperationName(5238, 8, 8), "Op_VUVDiskOpenProgress");
    EXPECT_STREQ(vuvmessageset::OperationName(5242, 2, 1), "Op_VUVFileChangedBlock");
    EXPECT_STREQ(vuvmessageset::OperationName(5580, 6, 4), "Op_VUVHyperVMachineRequestPoweron");
    EXPECT_STREQ(vuvmessageset::OperationName(5676, 2, 0), "Op_VUVMachineConfigUpdate");
    // Operations without a name, and triples outside the set.
    EXPECT_STREQ(vuvmessageset::OperationName(5238, 8, 0), "");
    EXPECT_STREQ(vuvmessageset::OperationName(5580, 6, 2), "");
    EXPECT_STREQ(vuvmessageset::OperationName(5244, 10, 8), "");
    EXPECT_STREQ(vuvmessageset::OperationName(5244, 9, 1), "");
}

TEST(VuvMessageSet, EachOperationsPartsDecideTheBodiesOfAnEmptyExchange)
{
    // Bytes of a new request and response of the message as their parts
    // words send them.
    struct Case {
        int32_t nId;
        int32_t nVersion;
        int32_t nOperation;
        size_t nRequestBytes;
        size_t nResponseBytes;
    };
    const Case cases[] = {
        {10, 1, 0, 0, 0},           // keep-alive: no body either way
        {5248, 1, 0, 4, 4},         // version: the counts alone
        {5242, 2, 0, 20, 0},        // file data: the header, nothing back
        {5282, 2, 0, 56, 8},        // power: headers, no count either way
        {5240, 3, 0, 52, 12},       // ESX result: no count in the answer
        {5240, 3, 6, 52, 12},
        {5240, 3, 1, 52, 16},       // ESX listing: the answer's count
        {5244, 10, 1, 352, 16},     // machine open: everything
        {5578, 3, 0, 168, 0},       // Hyper-V data: header and count
        {5676, 2, 0, 8, 4},         // configuration: header and count; the answer's count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nId);
        const int nParts = vuvmessageset::OperationFlags(true, c.nId, c.nVersion, c.nOperation);
        ASSERT_GE(nParts, 0);
        std::unique_ptr<Abstract_Api_Structure> pRequest(vuvmessageset::Create(c.nId, c.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(vuvmessageset::Create(c.nId, c.nVersion, 2));
        ASSERT_NE(pRequest, nullptr);
        ASSERT_NE(pResponse, nullptr);
        EXPECT_EQ(pRequest->GetSize(nullptr, nParts & 3), static_cast<int64_t>(c.nRequestBytes));
        EXPECT_EQ(pResponse->GetSize(nullptr, (nParts >> 2) & 3), static_cast<int64_t>(c.nResponseBytes));
    }
}

TEST(VuvMessageSet, TheFactoryBuildsEachMessageForItsOneVersion)
{
    ASSERT_EQ(vuvmessageset::Rows().size(), 13u);
    for (const vuvmessageset::Row& row : vuvmessageset::Rows()) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(row.nId % 2, 0);
        EXPECT_EQ(vuvmessageset::Find(row.nId, row.nVersion), &row);
        for (int nDirection : {0, 1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                vuvmessageset::Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(pMessage->m_nMessageId, row.nId);
            EXPECT_EQ(pMessage->m_nVersion, row.nVersion);
            EXPECT_EQ(pMessage->GetSize(nullptr, 3), pMessage->GetSize(nullptr, 1) + 4) << "no items when made";
        }
        EXPECT_EQ(vuvmessageset::Create(row.nId, row.nVersion + 1, 1), nullptr);
        EXPECT_EQ(vuvmessageset::Create(row.nId, row.nVersion - 1, 2), nullptr);
        EXPECT_EQ(vuvmessageset::Create(row.nId + 1, row.nVersion, 1), nullptr);
    }
    std::unique_ptr<Abstract_Api_Structure> pRequest(vuvmessageset::Create(5248, 1, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(vuvmessageset::Create(5248, 1, 2));
    EXPECT_NE(dynamic_cast<VUVVersion_Request_Msg*>(pRequest.get()), nullptr);
    EXPECT_NE(dynamic_cast<VUVVersion_Response_Msg*>(pResponse.get()), nullptr);
    EXPECT_EQ(vuvmessageset::Create(5244, 9, 1), nullptr);
    EXPECT_EQ(vuvmessageset::Create(5676, 1, 1), nullptr);
    // The posted messages' answers are the plain template form.
    std::unique_ptr<Abstract_Api_Structure> pFileAnswer(vuvmessageset::Create(5242, 2, 2));
    EXPECT_NE(MessageHeader<VUVFileResp>(pFileAnswer.get()), nullptr);
    std::unique_ptr<Abstract_Api_Structure> pUpgradeAnswer(vuvmessageset::Create(5246, 1, 2));
    EXPECT_NE(MessageHeader<VUVUpgradeResp>(pUpgradeAnswer.get()), nullptr);
    // The Hyper-V information message is the operator protocol's class.
    std::unique_ptr<Abstract_Api_Structure> pHyperV(vuvmessageset::Create(5566, 5, 1));
    EXPECT_NE(dynamic_cast<VUVHyperVInfo_Request_Msg*>(pHyperV.get()), nullptr);
}

}  // namespace vuvlinkrecords
