// The messages of set sizes, shared library files, SLA credit scales, the SLA
// calendar, the version list and the process times: their exact bytes, texts
// cut on writing and skipped on reading with the next field whole (also while
// the channel delivers a byte at a time or refuses every other call), and
// longs that keep only their low 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "api/apimessagebase.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/adminfilerecords.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "process/apimessagetable.h"

using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

constexpr int kHeader = 1;
constexpr int kList = 2;
constexpr TestChannelMode kModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte,
                                      TestChannelMode::RefuseEveryOther};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The family's messages with every part of every operation: the message
// checks (round trips interrupted at every byte, clones) run over them.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kSizeSlaVersionRows[] = {
    QV_MESSAGE_ROW(StoredSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DetailedSetSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(PubFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SLACreditScale, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SystemCalendar, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Version, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ProcessTime, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& SizeSlaVersionMessages()
{
    static CApiMessageTable s_Table({kSizeSlaVersionRows});
    return s_Table;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(SizeSlaVersion, recordcheck::MessageCases(SizeSlaVersionMessages()));

TEST(SizeSlaVersionMessages, IdsAndVersionsOfRequestAndResponse)
{
    struct Case {
        int nWantId, nWantVersion;
    };
    const Case cases[] = {{406, 5}, {466, 1}, {362, 1}, {390, 5}, {376, 3}, {324, 3}, {374, 2}};
    ASSERT_EQ(std::size(kSizeSlaVersionRows), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ApiMessageEntry& row = kSizeSlaVersionRows[i];
        for (int nDirection : {1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                SizeSlaVersionMessages()
                    .Create(cases[i].nWantId, cases[i].nWantVersion, nDirection));
            ASSERT_NE(pMessage, nullptr) << recordcheck::MessageName(row);
            EXPECT_EQ(pMessage->m_nMessageId, cases[i].nWantId);
            EXPECT_EQ(pMessage->m_nVersion, cases[i].nWantVersion);
        }
    }
}

// One item of each list with zero values and empty texts, written as the
// whole list of a message: the item count, then the item's stated size.
TEST(SizeSlaVersionMessages, EmptyItemsTakeTheirStatedSizes)
{
    StoredSize_Response_Msg stored;
    stored.m_Items.emplace_back();
    DetailedSetSize_Response_Msg detailed;
    detailed.m_Items.emplace_back();
    PubFile_Response_Msg pubFile;
    pubFile.m_Items.emplace_back();
    SLACreditScale_Response_Msg scale;
    scale.m_Items.emplace_back();
    SystemCalendar_Response_Msg calendar;
    calendar.m_Items.emplace_back();
    Version_Response_Msg version;
    version.m_Items.emplace_back();
    ProcessTime_Response_Msg processTime;
    processTime.m_Items.emplace_back();
    struct Case {
        const char* pszName;
        Abstract_Api_Structure* pMessage;
        size_t nItemBytes;
    };
    const Case cases[] = {
        {"StoredSizeList", &stored, 12},        {"DetailedSetSizeList", &detailed, 28},
        {"PubFileList", &pubFile, 24},          {"SLACreditScaleList", &scale, 64},
        {"SystemCalendarList", &calendar, 28},  {"VersionList", &version, 8},
        {"ProcessTimeList", &processTime, 28},
    };
    for (const Case& c : cases) {
        const Bytes bytes = WriteMessage(*c.pMessage, kList);
        EXPECT_EQ(bytes.size(), 4 + c.nItemBytes) << c.pszName;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), FromHex("00000001")) << c.pszName;
    }
    // The headers: StoredSize's request and answer, the others' requests.
    StoredSize_Request_Msg storedRequest;
    EXPECT_EQ(WriteMessage(storedRequest, kHeader).size(), 8u);
    EXPECT_EQ(WriteMessage(stored, kHeader).size(), 8u);
    SLACreditScale_Request_Msg scaleRequest;
    EXPECT_EQ(WriteMessage(scaleRequest, kHeader).size(), 8u);
    SystemCalendar_Request_Msg calendarRequest;
    EXPECT_EQ(WriteMessage(calendarRequest, kHeader).size(), 12u);
    ProcessTime_Request_Msg processRequest;
    EXPECT_EQ(WriteMessage(processRequest, kHeader).size(), 12u);
    PubFile_Request_Msg pubRequest;
    EXPECT_EQ(WriteMessage(pubRequest, kHeader).size(), 16u);
    DetailedSetSize_Request_Msg detailedRequest;
    EXPECT_EQ(WriteMessage(detailedRequest, kHeader).size(), 4u);
}

// A client's size question and its answer, and a calendar upload, byte for
// byte: longs as their low 32 bits, doubles as IEEE big-endian.
TEST(SizeSlaVersionMessages, ExactBytes)
{
    StoredSize_Request_Msg request;
    request.m_Header.m_nClientIdOrKind = 2;
    request.m_Header.m_nFromDate = 0x5F5E1000;
    EXPECT_EQ(WriteMessage(request, kHeader), FromHex("00000002 5F5E1000"));

    StoredSize_Response_Msg answer;
    answer.m_Header.m_dCharges = 12.34;
    answer.m_Items.push_back({1, 0});
    answer.m_Items.push_back({7, 1.5});
    EXPECT_EQ(WriteMessage(answer, kHeader | kList), FromHex("4028AE147AE147AE"
                                                             "00000002"
                                                             "00000001 0000000000000000"
                                                             "00000007 3FF8000000000000"));

    SystemCalendar_Request_Msg upload;
    SystemCalendarList& sample = upload.m_Items.emplace_back();
    sample.m_nFromDate = 1000;
    sample.m_nToDate = 1125;
    sample.m_nErrors = 3;
    sample.m_nMinutes = 5;
    EXPECT_EQ(WriteMessage(upload, kList), FromHex("00000001"
                                                   "000003E8 00000465 00000003 00000005 00000000 00000000"
                                                   "00000000"));
    EXPECT_EQ(kSystemCalendarNoSample, 1246576928);

    Version_Response_Msg versions;
    versions.m_Items.push_back({"Platform", "LINUX"});
    EXPECT_EQ(WriteMessage(versions, kList),
              Concat({FromHex("00000001"), ByteCountedUnits("Platform"), ByteCountedUnits("LINUX")}));
}

// A long keeps its low 32 bits: 4294967297 arrives as 1, and a time past
// 2038 (2^31) arrives sign-extended.
TEST(SizeSlaVersionMessages, LongsTravelAsTheirLow32Bits)
{
    ProcessTimeList item;
    item.m_nRequestTime = 4294967297LL;
    item.m_nTime1 = 0x80000000LL;
    item.m_nId = -1;
    item.m_nStatus = 5;
    for (TestChannelMode eMode : kModes) {
        ProcessTimeList back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(item, 1024, eMode), eMode));
        EXPECT_EQ(back.m_nRequestTime, 1);
        EXPECT_EQ(back.m_nTime1, -2147483648LL);
        EXPECT_EQ(back.m_nId, -1);
        EXPECT_EQ(back.m_nStatus, 5);
    }
    StoredSizeList size;
    size.m_nReqIdOrFlag = 4294967297LL;
    size.m_dStoredSize = 1e15 + 0.5;
    StoredSizeList sizeBack;
    ASSERT_TRUE(ReadRecord(sizeBack, WriteRecord(size)));
    EXPECT_EQ(sizeBack.m_nReqIdOrFlag, 1);
    EXPECT_EQ(sizeBack.m_dStoredSize, 1e15 + 0.5);  // doubles exactly
}

// Texts longer than their fields: cut to the limit on writing; on reading,
// the excess of a longer wire text is skipped and the fields after it
// arrive whole, in every channel mode.
TEST(SizeSlaVersionMessages, OverlongTextsAreCutAndSkipped)
{
    // Writing: a 60-character calendar text goes as 50, a 40-character scale
    // name as 30 with the unavailable time behind it whole.
    SystemCalendarList period;
    memset(period.m_szClient, 'c', 60);
    period.m_nMinutes = 9;
    SystemCalendarList periodBack;
    ASSERT_TRUE(ReadRecord(periodBack, WriteRecord(period)));
    EXPECT_EQ(std::string(periodBack.m_szClient), std::string(50, 'c'));
    EXPECT_EQ(periodBack.m_nMinutes, 9);

    // Reading what a peer sent longer than the fields: a scale name of 40
    // and a currency of 300 characters.
    const Bytes scaleBytes = Concat({FromHex("00000005"), CountedUnits(std::string(40, 'n')),
                                     FromHex("00000007 4000000000000000 00000000 0000000000000000"
                                             "00000000 0000000000000000 0000000B 4008000000000000"),
                                     CountedUnits(std::string(300, 'e')), FromHex("FFFFFFFF")});
    const Bytes calendarBytes = Concat({FromHex("00000001 00000002 00000003 00000004 00000005 00000006"),
                                        CountedUnits(std::string(60, 't'))});
    for (TestChannelMode eMode : kModes) {
        SLACreditScaleList scale;
        ASSERT_TRUE(ReadRecord(scale, scaleBytes, eMode));
        EXPECT_EQ(scale.m_nScaleId, 5);
        EXPECT_EQ(std::string(scale.m_szScaleName), std::string(30, 'n'));
        EXPECT_EQ(scale.m_nUnavailableTime, 7);
        EXPECT_EQ(scale.m_dUnavailablePrice, 2.0);
        EXPECT_EQ(scale.m_nDiscTapeTime, 11);
        EXPECT_EQ(scale.m_dDiscTapePrice, 3.0);
        EXPECT_EQ(std::string(scale.m_szCurrency), std::string(255, 'e'));
        EXPECT_EQ(scale.m_nCurrencyPos, -1);

        SystemCalendarList calendar;
        ASSERT_TRUE(ReadRecord(calendar, calendarBytes, eMode));
        EXPECT_EQ(calendar.m_nReboot, 6);
        EXPECT_EQ(std::string(calendar.m_szClient), std::string(50, 't'));
    }

    // A version text past the text limit: cut to 7575 units, the version
    // behind it whole.
    VersionList version;
    version.m_sName.assign(8000, 'v');
    version.m_sVersion = "1.2.3.4";
    VersionList versionBack;
    ASSERT_TRUE(ReadRecord(versionBack, WriteRecord(version)));
    EXPECT_EQ(versionBack.m_sName, std::string(7575, 'v'));
    EXPECT_EQ(versionBack.m_sVersion, "1.2.3.4");
}

// The item memory bound (a multiple of the list's wire bytes plus an
// allowance) lets every list of these families, of the client database's
// backup and recovery, billing, SLA events, quotas, the error report and the
// library re-send through at the lengths they have in use even with every
// value empty: tens of thousands of credit scales, calendar periods, backup
// sets of one client or SLA events, millions of sizes, client quotas or
// library files.  Each row's empty item size is the layout's least.
TEST(SizeSlaVersionMessages, ListsOfEmptyItemsPassTheItemMemoryBound)
{
    struct Case {
        const char* pszName;
        const ApiRecordLayout& (*pfnLayout)();
        int64_t nEmptyWireBytes;
        int64_t nItems;
    };
    const Case cases[] = {
        {"StoredSizeList", &StoredSizeList::Layout, 12, 1000000},
        {"DetailedSetSizeList", &DetailedSetSizeList::Layout, 28, 1000000},
        {"PubFileList", &PubFileList::Layout, 24, 1000000},
        {"SLACreditScaleList", &SLACreditScaleList::Layout, 64, 20000},
        {"SystemCalendarList", &SystemCalendarList::Layout, 28, 100000},
        {"VersionList", &VersionList::Layout, 8, 100000},
        {"ProcessTimeList", &ProcessTimeList::Layout, 28, 1000000},
        {"AdminFileList", &AdminFileList::Layout, 88, 20000},
        {"RecoveryList", &RecoveryList::Layout, 4, 10000},
        {"CustomerQuotaList", &CustomerQuotaList::Layout, 104, 100000},
        {"ClientQuotaList", &ClientQuotaList::Layout, 84, 1000000},
        {"BillingParametersList", &BillingParametersList::Layout, 28, 10000},
        {"SLAEventList", &SLAEventList::Layout, 28, 100000},
        {"ErrorReportList", &ErrorReportList::Layout, 16, 10000},
        {"CheckResendLibList", &CheckResendLibList::Layout, 12, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const ApiRecordLayout& layout = c.pfnLayout();
        EXPECT_EQ(apirecord::MinWireSize(layout), c.nEmptyWireBytes);
        const int64_t nWire = 4 + c.nItems * c.nEmptyWireBytes;
        EXPECT_LE(c.nItems * static_cast<int64_t>(layout.nSize), apimessage::ItemMemoryLimit(nWire));
    }
}
