// The storage group, SOAP login check and role assignment messages
// (ombrixapi/operator/storagegrouprolemessages.h) through the record and
// message checks (common/recordcheck.h), then what the consoles, the billing
// link and the user tool rely on: the settings' seven fields in order, a
// role list that is the count and its items, a login cookie of 32,800 bytes
// that travels whole while a longer one from a peer is cut with the next
// field in place, the item-memory bound over the cookie items (a list of
// empty ones is refused, full ones pass), and the secrets wiped with their
// record and never printed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kStorageGroupRoleRecords[] = {
    QV_RECORD_TYPE(ExtStorageGroupReq), QV_RECORD_TYPE(ExtStorageGroupResp), QV_RECORD_TYPE(ExtStorageGroupList),
    QV_RECORD_TYPE(SOAPIntegrationReq), QV_RECORD_TYPE(SOAPIntegrationResp), QV_RECORD_TYPE(SOAPIntegrationList),
    QV_RECORD_TYPE(RoleAssignReq),      QV_RECORD_TYPE(RoleAssignResp),      QV_RECORD_TYPE(RoleAssignList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kStorageGroupRoleRows[] = {
    QV_MESSAGE_ROW(ExtStorageGroup, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SOAPIntegration, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RoleAssign, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& StorageGroupRoleMessages() {
    static const CApiMessageTable s_Table({kStorageGroupRoleRows});
    return s_Table;
}

constexpr int kSoapHeaderPart = 1;
constexpr int kSoapItemsPart = 2;

// A cookie of nBytes bytes whose values run through the byte range.
Bytes SoapCookieBytes(size_t nBytes) {
    Bytes cookie(nBytes);
    for (size_t i = 0; i < nBytes; ++i) cookie[i] = static_cast<unsigned char>(i * 7 + 1);
    return cookie;
}

// The wire form of a counted block: its length and bytes, padded to 4.
Bytes SoapCounted(const Bytes& data) {
    Bytes out = Concat(BE32(static_cast<uint32_t>(data.size())), data);
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

}  // namespace

QV_RECORD_CODEC_TESTS(StorageGroupRole, kStorageGroupRoleRecords);
QV_MESSAGE_CODEC_TESTS(StorageGroupRole, recordcheck::MessageCases(StorageGroupRoleMessages()));

TEST(StorageGroupRoleMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kStorageGroupRoleRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(StorageGroupRoleRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ExtStorageGroupReq(), 4);
    ExpectWireSize(ExtStorageGroupList(), 12);
    ExpectWireSize(SOAPIntegrationReq(), 28);
    ExpectWireSize(SOAPIntegrationResp(), 28);
    ExpectWireSize(RoleAssignList(), 16);
    for (const Bytes& empty :
         {WriteRecord(ExtStorageGroupResp()), WriteRecord(RoleAssignReq()), WriteRecord(RoleAssignResp())})
        EXPECT_TRUE(empty.empty());
    auto pItem = std::make_unique<SOAPIntegrationList>();
    ExpectWireSize(*pItem, 16);
}

TEST(StorageGroupRoleMessages, TheSettingsTravelTheirSevenFieldsAndTheRoleAndGroupListsStartWithTheCount) {
    SOAPIntegration_Request_Msg store;
    store.m_Header.m_nFlags = kSoapCheckEnabled | kSoapPrefixedNames;
    store.m_Header.m_sUrl = "https://e";
    store.m_Header.m_sNamespace = "urn:n";
    store.m_Header.m_sAction = "A";
    store.m_Header.m_nTimeout = 30;
    store.m_Header.m_sUser = "u";
    store.m_Header.m_sPassword = "p";
    Bytes settings = Concat(Concat(Concat(Concat(BE32(5), ByteCountedUnits("https://e")), ByteCountedUnits("urn:n")),
                                   ByteCountedUnits("A")),
                            BE32(30));
    settings = Concat(Concat(settings, ByteCountedUnits("u")), ByteCountedUnits("p"));
    EXPECT_EQ(ToHex(WriteBody(store, kSoapHeaderPart)), ToHex(settings));
    SOAPIntegration_Response_Msg read;
    ASSERT_TRUE(ReadBody(settings, read, kSoapHeaderPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(read.m_Header.m_nTimeout, 30);
    EXPECT_EQ(read.m_Header.m_sPassword, "p");

    RoleAssign_Response_Msg roles;
    roles.m_Items.resize(1);
    roles.m_Items[0].m_sUserName = "root";
    roles.m_Items[0].m_sDomain = ".";
    roles.m_Items[0].m_nRoleIds = kRoleBitAdministrator;
    roles.m_Items[0].m_nIsGroup = 0;
    EXPECT_EQ(ToHex(WriteBody(roles, kSoapHeaderPart | kSoapItemsPart)),
              ToHex(Concat(Concat(Concat(BE32(1), ByteCountedUnits("root")), ByteCountedUnits(".")),
                           FromHex("00000008" "00000000"))));
    RoleAssign_Request_Msg noRoles;
    EXPECT_EQ(ToHex(WriteBody(noRoles, kSoapHeaderPart | kSoapItemsPart)), "00000000");

    ExtStorageGroup_Response_Msg groups;
    groups.m_Items.resize(1);
    groups.m_Items[0].m_nGroupId = 4;
    groups.m_Items[0].m_sGroupName = "G";
    EXPECT_EQ(ToHex(WriteBody(groups, kSoapHeaderPart | kSoapItemsPart)),
              ToHex(Concat(Concat(FromHex("00000001" "00000004"), ByteCountedUnits("G")), BE32(0))));
}

TEST(StorageGroupRoleRecords, AFullCookieTravelsWholeAndALongerOneIsCutWithTheAnswerInPlace) {
    auto pItem = std::make_unique<SOAPIntegrationList>();
    pItem->m_sClientNumber = "C1";
    pItem->m_sAccountNumber = "A1";
    const Bytes cookie = SoapCookieBytes(kSoapCookieSize);
    memcpy(pItem->m_Cookie, cookie.data(), cookie.size());
    pItem->m_nCookieLength = kSoapCookieSize;
    pItem->m_sLoginCheckReturn = "no";
    const Bytes full = Concat(Concat(Concat(ByteCountedUnits("C1"), ByteCountedUnits("A1")), SoapCounted(cookie)),
                              ByteCountedUnits("no"));
    EXPECT_EQ(WriteRecord(*pItem), full);
    ExpectWireSize(*pItem, full.size());
    auto pCopy = std::make_unique<SOAPIntegrationList>(*pItem);
    EXPECT_TRUE(recordcheck::DifferentFields(SOAPIntegrationList::Layout(), pCopy.get(), pItem.get()).empty());

    // A peer's 32,803 bytes: 32,800 kept, the rest and its padding skipped,
    // the answer whole behind them.
    const Bytes longer = SoapCookieBytes(kSoapCookieSize + 3);
    const Bytes peer = Concat(Concat(Concat(ByteCountedUnits("C1"), ByteCountedUnits("A1")), SoapCounted(longer)),
                              ByteCountedUnits("no"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        auto pBack = std::make_unique<SOAPIntegrationList>();
        ASSERT_TRUE(ReadRecord(*pBack, peer, eMode));
        EXPECT_EQ(pBack->m_nCookieLength, kSoapCookieSize);
        EXPECT_EQ(0, memcmp(pBack->m_Cookie, longer.data(), kSoapCookieSize));
        EXPECT_EQ(pBack->m_sLoginCheckReturn, "no");
    }
}

TEST(StorageGroupRoleMessages, EmptyCookieItemsPastTheMemoryBoundAreRefusedFullOnesPass) {
    // An empty item arrives in 16 bytes and takes a cookie's 32 KiB as a
    // record: the fewest that pass the bound are refused whole.
    const int64_t nRecord = sizeof(SOAPIntegrationList);
    int64_t nEmpty = apimessage::ITEM_MEMORY_ALLOWANCE / nRecord;
    while (nEmpty * nRecord <= apimessage::ItemMemoryLimit(4 + 16 * nEmpty)) ++nEmpty;
    Bytes bomb = BE32(static_cast<uint32_t>(nEmpty));
    bomb.resize(bomb.size() + 16 * static_cast<size_t>(nEmpty), 0);
    SOAPIntegration_Request_Msg refused;
    const BodyRead read = ReadBody(bomb, refused, kSoapItemsPart);
    EXPECT_TRUE(read.bComplete && read.bProtocolError);
    EXPECT_TRUE(refused.m_Items.empty());

    // One fewer is read: the bound is where it says.
    Bytes under = BE32(static_cast<uint32_t>(nEmpty - 1));
    under.resize(under.size() + 16 * static_cast<size_t>(nEmpty - 1), 0);
    SOAPIntegration_Request_Msg taken;
    ASSERT_TRUE(ReadBody(under, taken, kSoapItemsPart).bExact);
    EXPECT_EQ(taken.m_Items.size(), static_cast<size_t>(nEmpty - 1));

    // Full cookies take about their own bytes: as many as that pass.
    SOAPIntegration_Request_Msg full;
    full.m_Items.resize(static_cast<size_t>(nEmpty));
    for (SOAPIntegrationList& item : full.m_Items) item.m_nCookieLength = kSoapCookieSize;
    const Bytes body = WriteMessage(full, kSoapItemsPart);
    SOAPIntegration_Request_Msg got;
    ASSERT_TRUE(ReadBody(body, got, kSoapItemsPart).bExact);
    EXPECT_EQ(got.m_Items.size(), static_cast<size_t>(nEmpty));
}

TEST(StorageGroupRoleRecords, ThePasswordAndCookieAreWipedWithTheirRecordAndNeverPrinted) {
    const std::string sMarker = "M4rk-s3cr3t";
    const std::string sMarkerHex = ToHex(reinterpret_cast<const unsigned char*>(sMarker.data()), 6);

    // The password, in both headers: a longer value under a shorter one
    // leaves bytes behind inside the record; the destructor clears both.
    for (const recordcheck::RecordType& type : {QV_RECORD_TYPE(SOAPIntegrationReq), QV_RECORD_TYPE(SOAPIntegrationResp)}) {
        const ApiRecordLayout& layout = type.pfnLayout();
        SCOPED_TRACE(layout.pszName);
        alignas(std::max_align_t) unsigned char storage[512];
        ASSERT_LE(layout.nSize, sizeof storage);
        type.pfnConstruct(storage);
        std::string& sPassword = *reinterpret_cast<std::string*>(
            storage + (layout.pFields[layout.nFields - 1].nOffset));
        sPassword = "q7Wz!x9Kp2";
        sPassword = "v4";
        ASSERT_NE(std::string(reinterpret_cast<const char*>(storage), layout.nSize).find("x9Kp2"), std::string::npos);
        type.pfnDestroy(storage);
        const std::string sAfter(reinterpret_cast<const char*>(storage), layout.nSize);
        EXPECT_EQ(sAfter.find("x9Kp2"), std::string::npos);
        EXPECT_EQ(sAfter.find("v4"), std::string::npos);

        recordcheck::CRecord filled(type);
        recordcheck::CRecord empty(type);
        *reinterpret_cast<std::string*>(static_cast<unsigned char*>(filled.Data()) +
                                        layout.pFields[layout.nFields - 1].nOffset) = sMarker;
        for (const std::string& sPrinted : {apirecord::Describe(layout), recordcheck::NonZeroFields(layout, filled.Data()),
                                            recordcheck::DifferentFields(layout, filled.Data(), empty.Data())}) {
            EXPECT_EQ(sPrinted.find("M4rk"), std::string::npos) << sPrinted;
            EXPECT_EQ(sPrinted.find(sMarkerHex), std::string::npos) << sPrinted;
        }
    }

    // The cookie: its whole buffer, the part behind a shorter value too.
    auto pStorage = std::make_unique<unsigned char[]>(sizeof(SOAPIntegrationList) + alignof(SOAPIntegrationList));
    void* pAligned = pStorage.get();
    size_t nSpace = sizeof(SOAPIntegrationList) + alignof(SOAPIntegrationList);
    ASSERT_NE(std::align(alignof(SOAPIntegrationList), sizeof(SOAPIntegrationList), pAligned, nSpace), nullptr);
    auto* pItem = ::new (pAligned) SOAPIntegrationList();
    memcpy(pItem->m_Cookie, sMarker.data(), sMarker.size());
    memcpy(pItem->m_Cookie + 1000, sMarker.data(), sMarker.size());
    pItem->m_nCookieLength = static_cast<int32_t>(sMarker.size());
    const std::string sPrinted = recordcheck::NonZeroFields(SOAPIntegrationList::Layout(), pItem);
    EXPECT_EQ(sPrinted.find(sMarkerHex), std::string::npos) << sPrinted;
    EXPECT_EQ(sPrinted.find("M4rk"), std::string::npos) << sPrinted;
    pItem->~SOAPIntegrationList();
    const std::string sAfter(static_cast<const char*>(pAligned), sizeof(SOAPIntegrationList));
    EXPECT_EQ(sAfter.find("M4rk"), std::string::npos);
}
