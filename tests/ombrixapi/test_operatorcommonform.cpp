// The common form of the operator messages of the login, key, delta-chain,
// usage, log, size, critical-status, NOC, telemetry, branding and hotfix
// directory, stream and delta-block, native-archive and standby-VM
// families, over the record engine: a message cloned (or copied into
// another) at every point where a slow read stops goes on reading at the
// same field with the item it was reading, a block read straight into its
// record included; counts above 50,000,000 or negative give no items while
// 50,000,000 is taken; a char[33] text's characters (one of two bytes takes
// a unit, one beyond 16 bits its surrogate pair, which the ten-unit limit
// keeps whole or leaves out).  The cases the families' own files show
// (empty and 5049-character strings, the cut of longer char[N] texts and
// byte blocks, longs beyond 32 bits) are not repeated here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/operator/criticalstatusmessages.h"
#include "ombrixapi/operator/deltachainconfigmessages.h"
#include "ombrixapi/operator/deltachaindetailmessages.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/nativearchivemessages.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "ombrixapi/operator/telemetrymessages.h"
#include "ombrixapi/operator/usagereportmessages.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/operator/vuvreportmessages.h"
#include "ombrixapi/operator/vuvservermessages.h"
#include "ombrixapi/records/criticalstatusrecords.h"

using recordcheck::kAllParts;

namespace {

constexpr ApiMessageEntry kCommonFormRows[] = {
    QV_MESSAGE_ROW(LicGUILogin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EncryptionKeyCheck, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EncryptionKeyConversion, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainDetail, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainAccount, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportUsage, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportRestore, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeleteLogs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BreakdownSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BackupSetAvgSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CriticalStatusErrors, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CriticalStatusAdminProcess, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NOCCustomerDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NOCClientDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TelemetryServerSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TelemetryKeys, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CustomerBrandingDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(HotfixDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ParseStreamInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(FileDeltaBlock, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NativeArchiveConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVConfigure, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VMRGroup, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVServer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VDRESX, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ESXInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(VUVHyperVInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportVUV, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

using MessagePtr = std::unique_ptr<Abstract_Api_Structure>;
// The message as a record message (every message of the rows is one).
Api_RecordMessage* Rec(const MessagePtr& p) { return dynamic_cast<Api_RecordMessage*>(p.get()); }

// A message of the row's direction with its header filled as nHeaderVariant
// and one item of each of the item variants.
MessagePtr MakeFilled(ApiMessageMaker pfnMake, int nHeaderVariant, std::initializer_list<int> itemVariants)
{
    MessagePtr p(pfnMake());
    Api_RecordMessage* pRec = Rec(p);
    if (pRec == nullptr)
        return nullptr;
    recordcheck::Fill(pRec->HeaderLayout(), pRec->MutableHeaderData(), nHeaderVariant);
    for (int nVariant : itemVariants)
        recordcheck::Fill(pRec->ItemLayout(), pRec->ItemList().AppendDefault(), nVariant);
    return p;
}

// Reads the body one byte per call into a message that the maker makes;
// every nEvery-th stop the message is replaced by its clone, or (every other
// time) by another message of the maker, holding other values, into which it
// was copied.  Answers the last message, its read finished, and the stops.
MessagePtr ReadThroughCopies(ApiMessageMaker pfnMake, const Bytes& body, int nParts, int nEvery, int* pStops)
{
    auto* pChannel = new CTestChannel(TestChannelMode::OneByte);
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(body);
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    MessagePtr p(pfnMake());
    p->ResetRead();
    int nStops = 0;
    while (!p->Read(&archive, nParts)) {
        if (++nStops > 10000000) {
            ADD_FAILURE() << "the read never finishes";
            break;
        }
        if (nStops % nEvery != 0)
            continue;
        MessagePtr pNext;
        if ((nStops / nEvery) % 2 == 0) {
            pNext.reset(p->Clone());
        } else {
            pNext = MakeFilled(pfnMake, 3, {3});
            EXPECT_EQ(p->CopyValues(pNext.get()), pNext.get());
        }
        if (Rec(pNext) == nullptr) {
            ADD_FAILURE() << "no copy made";
            break;
        }
        p = std::move(pNext);  // the source goes: only the copy reads on
    }
    EXPECT_EQ(archive.m_nMessageRemaining, 0);
    EXPECT_FALSE(archive.m_bReadPastEnd);
    EXPECT_FALSE(archive.m_bProtocolError);
    *pStops = nStops;
    return p;
}

void ExpectSameValues(const Api_RecordMessage& expected, const Api_RecordMessage& got)
{
    EXPECT_EQ(recordcheck::DifferentFields(expected.HeaderLayout(), expected.HeaderData(), got.HeaderData()), "");
    ASSERT_EQ(got.ItemCount(), expected.ItemCount());
    for (size_t i = 0; i < expected.ItemCount(); ++i)
        EXPECT_EQ(recordcheck::DifferentFields(expected.ItemLayout(), expected.ItemData(i), got.ItemData(i)), "")
            << "item " << i;
}

// An item with a block long enough to be read straight into the record.
struct CommonFormBlockItem {
    int32_t m_nBefore = 0;
    int32_t m_nBlockLen = 0;
    char m_abBlock[700] = {};
    int32_t m_nAfter = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(CommonFormBlockItem, QV_INT32(m_nBefore), QV_COUNTED_BYTES(m_nBlockLen, m_abBlock),
                       QV_INT32(m_nAfter));
using CommonFormBlockMessage = Api_Structure<DeltaChainInfoReq, CommonFormBlockItem>;

Abstract_Api_Structure* MakeBlockMessage() { return new CommonFormBlockMessage(7300, 1); }

}  // namespace

TEST(OperatorCommonForm, AMessageClonedOrCopiedWhereverItsReadStopsGoesOnAtTheSameField)
{
    for (const ApiMessageEntry& row : kCommonFormRows) {
        SCOPED_TRACE(recordcheck::MessageName(row));
        for (const ApiMessageMaker pfnMake : {row.pfnRequest, row.pfnResponse}) {
            SCOPED_TRACE(pfnMake == row.pfnRequest ? "request" : "response");
            // Short values, a copy at every stop: inside each field, between
            // fields and items, in the count.
            const MessagePtr pSourceMessage = MakeFilled(pfnMake, 3, {3, 3});
            const Api_RecordMessage* pSource = Rec(pSourceMessage);
            ASSERT_NE(pSource, nullptr);
            for (const int nParts : {1, 2, 3}) {
                SCOPED_TRACE("parts " + std::to_string(nParts));
                const Bytes body = WriteBody(*pSourceMessage, nParts);
                int nStops = 0;
                const MessagePtr pReadMessage = ReadThroughCopies(pfnMake, body, nParts, 1, &nStops);
                const Api_RecordMessage* pRead = Rec(pReadMessage);
                ASSERT_NE(pRead, nullptr);
                if (nParts & 1) {
                    EXPECT_EQ(recordcheck::DifferentFields(pSource->HeaderLayout(), pSource->HeaderData(),
                                                           pRead->HeaderData()),
                              "");
                }
                if (nParts & 2) {
                    ASSERT_EQ(pRead->ItemCount(), pSource->ItemCount());
                    for (size_t i = 0; i < pSource->ItemCount(); ++i)
                        EXPECT_EQ(recordcheck::DifferentFields(pSource->ItemLayout(), pSource->ItemData(i),
                                                               pRead->ItemData(i)),
                                  "")
                            << "item " << i;
                }
                EXPECT_GE(static_cast<size_t>(nStops), body.size() / 2);
            }
            // The longest values, a copy every 4001 stops (inside the long
            // texts too).
            const MessagePtr pLong = MakeFilled(pfnMake, 1, {1});
            ASSERT_NE(pLong, nullptr);
            int nStops = 0;
            const MessagePtr pRead = ReadThroughCopies(pfnMake, WriteBody(*pLong, 3), 3, 4001, &nStops);
            ASSERT_NE(Rec(pRead), nullptr);
            ExpectSameValues(*Rec(pLong), *Rec(pRead));
        }
    }
}

TEST(OperatorCommonForm, ABlockReadStraightIntoItsRecordGoesOnInTheClone)
{
    CommonFormBlockMessage source(7300, 1);
    source.m_Header.m_lAccountID = 5;
    for (int nItem = 0; nItem < 2; ++nItem) {
        CommonFormBlockItem& item = source.m_Items.emplace_back();
        item.m_nBefore = 10 + nItem;
        item.m_nBlockLen = 650 + nItem;
        for (int i = 0; i < item.m_nBlockLen; ++i)
            item.m_abBlock[i] = static_cast<char>(i * 7 + nItem);
        item.m_nAfter = -20 - nItem;
    }
    int nStops = 0;
    const MessagePtr pRead = ReadThroughCopies(&MakeBlockMessage, WriteBody(source, 3), 3, 1, &nStops);
    ASSERT_NE(Rec(pRead), nullptr);
    ExpectSameValues(source, *Rec(pRead));
    EXPECT_GT(nStops, 600);
}

TEST(OperatorCommonForm, CountsAbove50MillionOrNegativeGiveNoItemsAnd50MillionIsTaken)
{
    for (const ApiMessageEntry& row : kCommonFormRows) {
        SCOPED_TRACE(recordcheck::MessageName(row));
        const MessagePtr pSourceMessage = MakeFilled(row.pfnResponse, 0, {3, 3});
        const Api_RecordMessage* pSource = Rec(pSourceMessage);
        ASSERT_NE(pSource, nullptr);
        const Bytes list = WriteBody(*pSourceMessage, 2);
        const Bytes items(list.begin() + 4, list.end());
        // Items without bytes are bounded by a count of their own.
        const bool bZeroSize = apirecord::MinWireSize(pSource->ItemLayout()) == 0;
        struct CountCase {
            uint32_t nCount;
            bool bTaken;
        };
        for (const CountCase c : {CountCase{50000001u, false}, CountCase{0xFFFFFFFFu, false}, CountCase{50000000u, true}}) {
            SCOPED_TRACE(c.nCount);
            if (c.bTaken && bZeroSize)
                continue;
            auto* pChannel = new CTestChannel();
            XDRArchive archive(pChannel, 1024, 1024);
            pChannel->Feed(Concat(BE32(c.nCount), items));
            const MessagePtr pMessage(row.pfnResponse());
            Api_RecordMessage* p = Rec(pMessage);
            ASSERT_NE(p, nullptr);
            p->ItemList().resize(3);
            p->ResetRead();
            if (c.bTaken) {
                // No body limit: the count stands and the read waits for the
                // items after the two that came.
                EXPECT_FALSE(p->Read(&archive, 2));
                EXPECT_EQ(p->ItemCount(), 2u);
                EXPECT_EQ(p->m_nItemsLeft, 50000000 - 2);
            } else {
                EXPECT_TRUE(p->Read(&archive, 2));
                EXPECT_EQ(p->ItemCount(), 0u);
                EXPECT_EQ(pChannel->Pending(), items.size());  // left for the transport to skip
            }
            EXPECT_FALSE(archive.m_bProtocolError);
        }
    }
}

TEST(OperatorCommonForm, ACharFieldsCharactersTakeTheirUnitsAndAPairIsKeptWholeOrLeftOut)
{
    struct TextCase {
        const char* pszCase;
        std::string sText;
        const char* pszWire;  // the field: count of units, the units, fill
        std::string sBack;
    };
    const TextCase kTexts[] = {
        {"empty", "", "00000000", ""},
        {"two bytes, one unit", "\xC3\xA9", "00000001" "00e90000", "\xC3\xA9"},
        {"beyond 16 bits: a pair", "\xF0\x9F\x98\x80", "00000002" "d83dde00", "\xF0\x9F\x98\x80"},
        {"a pair in the last two units", std::string(8, 'x') + "\xF0\x9F\x98\x80",
         "0000000a" "00780078" "00780078" "00780078" "00780078" "d83dde00", std::string(8, 'x') + "\xF0\x9F\x98\x80"},
        {"a pair past the tenth unit: left out", std::string(9, 'x') + "\xF0\x9F\x98\x80",
         "00000009" "00780078" "00780078" "00780078" "00780078" "00780000", std::string(9, 'x')},
    };
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.pszCase);
        NOCCustomerDetailsReq req;
        req.m_lAccountID = 3;
        ASSERT_LT(c.sText.size(), sizeof req.m_szAccountNum);
        memcpy(req.m_szAccountNum, c.sText.c_str(), c.sText.size() + 1);
        const Bytes wire = recordcheck::WriteRecord(req);
        EXPECT_EQ(ToHex(wire), std::string("00000003") + c.pszWire);
        EXPECT_EQ(apirecord::GetSize(req), static_cast<int64_t>(wire.size()));
        NOCCustomerDetailsReq back;
        ASSERT_TRUE(recordcheck::ReadRecord(back, wire, TestChannelMode::OneByte));
        EXPECT_EQ(std::string(back.m_szAccountNum), c.sBack);
    }
}
