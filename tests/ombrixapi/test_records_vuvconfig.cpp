// The standby-VM configuration and VM replication group messages
// (ombrixapi/operator/vuvconfigmessages.h) through the record and message
// checks (common/recordcheck.h), then the bytes the consoles rely on: each
// record's size with empty texts, every field of a machine item and of a
// group in its place, Clear back to the zero record, and the bodies of the
// operations' parts read back slowly.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/vuvconfigmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kVuvConfigRecords[] = {
    QV_RECORD_TYPE(VUVConfigureReq), QV_RECORD_TYPE(VUVConfigureResp), QV_RECORD_TYPE(VUVConfigureList),
    QV_RECORD_TYPE(VMRGroupReq),     QV_RECORD_TYPE(VMRGroupResp),     QV_RECORD_TYPE(VMRGroupList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kVuvConfigRows[] = {
    QV_MESSAGE_ROW(VUVConfigure, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VMRGroup, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& VuvConfigMessageTable() {
    static const CApiMessageTable s_Table({kVuvConfigRows});
    return s_Table;
}

// The parts one after another.
Bytes VuvConfigJoin(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out = Concat(out, part);
    return out;
}

Bytes VuvConfigTexts(std::initializer_list<const char*> texts) {
    Bytes out;
    for (const char* psz : texts) out = Concat(out, ByteCountedUnits(psz));
    return out;
}

// A machine item with every field its own value, as the consoles save it.
VUVConfigureList VuvMachine() {
    VUVConfigureList m;
    m.m_sName = "vm1";
    m.m_lVuvID = 2;
    m.m_lEsxID = 3;
    m.m_sHost = "h";
    m.m_sDatacenter = "dc";
    m.m_sFolder = "f";
    m.m_lApplID = 7;
    m.m_sDiskName = "d";
    m.m_nSpare1 = 9;
    m.m_nSpare2 = 10;
    m.m_sAccountNum = "A1";
    m.m_sVuvName = "srv";
    m.m_lDirID = 13;
    m.m_lDiskCount = 2;
    m.m_sSpare3 = "s";
    m.m_sDatastore = "ds";
    m.m_lConfigID = -1;
    m.m_lFlags = 0x10001;
    m.m_lPoweronPriority = 19;
    m.m_lSetType = 29;
    return m;
}

// VuvMachine()'s bytes: the fields in their table's order.
Bytes VuvMachineBytes() {
    return VuvConfigJoin({VuvConfigTexts({"vm1"}), BE32Words({2, 3}), VuvConfigTexts({"h", "dc", "f"}),
                          BE32Words({7}), VuvConfigTexts({"d"}), BE32Words({9, 10}),
                          VuvConfigTexts({"A1", "srv"}), BE32Words({13, 2}), VuvConfigTexts({"s", "ds"}),
                          BE32Words({0xFFFFFFFFu, 0x10001, 19, 29})});
}

}  // namespace

QV_RECORD_CODEC_TESTS(VuvConfigFamily, kVuvConfigRecords);
QV_MESSAGE_CODEC_TESTS(VuvConfigFamily, recordcheck::MessageCases(VuvConfigMessageTable()));

TEST(VuvConfigMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kVuvConfigRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(VuvConfigRecords, EachRecordTakesItsStatedBytesWithEmptyTexts) {
    ExpectWireSize(VUVConfigureReq(), 20);
    ExpectWireSize(VUVConfigureResp(), 24);   // 20 and the empty reserved text
    ExpectWireSize(VUVConfigureList(), 80);   // 11 numbers, 9 empty texts
    ExpectWireSize(VMRGroupReq(), 4);
    ExpectWireSize(VMRGroupResp(), 0);
    ExpectWireSize(VMRGroupList(), 28);       // 2 numbers, 5 empty texts
    EXPECT_EQ(ToHex(WriteRecord(VUVConfigureList())), std::string(160, '0'));
}

TEST(VuvConfigRecords, AMachineItemAndAGroupCarryEveryFieldInItsPlaceAndReadBackSlowly) {
    const VUVConfigureList machine = VuvMachine();
    const Bytes expected = VuvMachineBytes();
    EXPECT_EQ(ToHex(WriteRecord(machine)), ToHex(expected));
    ExpectWireSize(machine, expected.size());

    VMRGroupList group;
    group.m_lVmrgID = 5;
    group.m_sSource = "B-1";
    group.m_sDest = "10.0.0.9";
    group.m_sSourcePort = "4431";
    group.m_sAccountNum = "AC";
    group.m_lAccountID = 77;
    const Bytes groupBytes =
        VuvConfigJoin({BE32Words({5}), VuvConfigTexts({"B-1", "10.0.0.9", "4431", "AC", ""}),
                       BE32Words({77})});
    EXPECT_EQ(ToHex(WriteRecord(group)), ToHex(groupBytes));

    VUVConfigureReq req;
    req.m_lAccountID = 1;
    req.m_lBoxID = 2;
    req.m_lReqID = 3;
    req.m_lPoweronPrioDelay = (int64_t{1} << 32) + 90;  // the low 32 bits only
    const Bytes reqBytes = BE32Words({1, 2, 3, 0, 90});
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(reqBytes));

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        VUVConfigureList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(VUVConfigureList::Layout(), &machine, &back), "");
        VMRGroupList groupBack;
        ASSERT_TRUE(ReadRecord(groupBack, groupBytes, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(VMRGroupList::Layout(), &group, &groupBack), "");
        VUVConfigureReq reqBack;
        ASSERT_TRUE(ReadRecord(reqBack, reqBytes, eMode));
        EXPECT_EQ(reqBack.m_lPoweronPrioDelay, 90);
    }
}

TEST(VuvConfigRecords, ClearGivesTheZeroRecordAndACopyKeepsEveryField) {
    for (int nVariant : {1, 2, 3}) {
        SCOPED_TRACE(nVariant);
        recordcheck::CRecord filled(QV_RECORD_TYPE(VUVConfigureList), nVariant);
        auto& item = *static_cast<VUVConfigureList*>(filled.Data());
        const VUVConfigureList copy(item);
        EXPECT_EQ(recordcheck::DifferentFields(VUVConfigureList::Layout(), &item, &copy), "");
        ASSERT_NE(recordcheck::NonZeroFields(VUVConfigureList::Layout(), &item), "");
        item.Clear();
        EXPECT_EQ(recordcheck::NonZeroFields(VUVConfigureList::Layout(), &item), "");
        EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(WriteRecord(VUVConfigureList())));

        recordcheck::CRecord group(QV_RECORD_TYPE(VMRGroupList), nVariant);
        const VMRGroupList groupCopy(*static_cast<const VMRGroupList*>(group.Data()));
        EXPECT_EQ(recordcheck::DifferentFields(VMRGroupList::Layout(), group.Data(), &groupCopy), "");
    }
}

TEST(VuvConfigRecords, BodiesCarryOnlyTheirOperationsParts) {
    // VUVConfigure 0: the set and its delay, then a machine followed by its
    // two disks; read one byte at a time, the list keeps its order.
    VUVConfigure_Request_Msg save;
    save.m_Header.m_lAccountID = 4;
    save.m_Header.m_lBoxID = 5;
    save.m_Header.m_lReqID = 6;
    save.m_Header.m_lPoweronPrioDelay = 60;
    save.m_Items.push_back(VuvMachine());
    for (const char* pszDisk : {"a.vmdk", "b.vmdk"}) {
        VUVConfigureList& disk = save.m_Items.emplace_back();
        disk.m_sDiskName = pszDisk;
        disk.m_lDirID = 40;
        disk.m_sDatastore = "ds2";
    }
    const Bytes saveBody = WriteBody(save, kHeaderPart | kItemsPart);
    ASSERT_EQ(saveBody.size(), 20 + 4 + VuvMachineBytes().size() + 2 * (80 + 12 + 8));
    EXPECT_EQ(ToHex(Bytes(saveBody.begin(), saveBody.begin() + 24)), ToHex(BE32Words({4, 5, 6, 0, 60, 3})));
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        VUVConfigure_Request_Msg back;
        ASSERT_TRUE(ReadBody(saveBody, back, kHeaderPart | kItemsPart, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lPoweronPrioDelay, 60);
        ASSERT_EQ(back.m_Items.size(), 3u);
        const VUVConfigureList machine = VuvMachine();
        EXPECT_EQ(recordcheck::DifferentFields(VUVConfigureList::Layout(), &machine, &back.m_Items[0]), "");
        EXPECT_EQ(back.m_Items[1].m_sDiskName, "a.vmdk");
        EXPECT_EQ(back.m_Items[2].m_sDiskName, "b.vmdk");
        EXPECT_EQ(back.m_Items[2].m_sDatastore, "ds2");
    }

    // VUVConfigure 5's answer: the count and the items, no header.
    VUVConfigure_Response_Msg sets;
    sets.m_Header.m_lPoweronPrioDelay = 60;
    sets.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(sets, kItemsPart)), ToHex(Concat(BE32Words({1}), Bytes(80, 0))));

    // VMRGroup 0 and 1: the items alone; 4's answer: an empty header, the
    // count and the clients.
    VMRGroup_Request_Msg add;
    add.m_Header.m_lSpare = 3;
    VMRGroupList& group = add.m_Items.emplace_back();
    group.m_sSource = "S";
    EXPECT_EQ(ToHex(WriteBody(add, kItemsPart)),
              ToHex(VuvConfigJoin(
                  {BE32Words({1, 0}), VuvConfigTexts({"S", "", "", "", ""}), BE32Words({0})})));
    EXPECT_EQ(ToHex(WriteBody(add, kHeaderPart)), "00000003");
    VMRGroup_Response_Msg clients;
    VMRGroupList& client = clients.m_Items.emplace_back();
    client.m_lVmrgID = 12;
    client.m_sSource = "B";
    client.m_sAccountNum = "A";
    const Bytes clientsBody =
        VuvConfigJoin({BE32Words({1, 12}), VuvConfigTexts({"B", "", "", "A", ""}), BE32Words({0})});
    EXPECT_EQ(ToHex(WriteBody(clients, kHeaderPart | kItemsPart)), ToHex(clientsBody));
    VMRGroup_Response_Msg back;
    ASSERT_TRUE(ReadBody(clientsBody, back, kHeaderPart | kItemsPart, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_lVmrgID, 12);
    EXPECT_EQ(back.m_Items[0].m_sAccountNum, "A");
}
