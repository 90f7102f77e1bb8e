// The SetBrowse records and their messages through the record and message
// checks (common/recordcheck.h), then the exact bytes of a list item and of
// the answer's header, built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/setbrowserecords.h"

using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSetBrowseRecords[] = {
    QV_RECORD_TYPE(SetBrowseReq),
    QV_RECORD_TYPE(SetBrowseResp),
    QV_RECORD_TYPE(SetBrowseList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSetBrowseRows[] = {
    QV_MESSAGE_ROW(SetBrowse, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SetBrowseMessages()
{
    static const CApiMessageTable s_Table({kSetBrowseRows});
    return s_Table;
}

void PutDouble(Bytes& out, double d)
{
    uint64_t n = 0;
    std::memcpy(&n, &d, sizeof n);
    PutBE32(out, static_cast<uint32_t>(n >> 32));
    PutBE32(out, static_cast<uint32_t>(n));
}

}  // namespace

QV_RECORD_CODEC_TESTS(SetBrowse, kSetBrowseRecords);
QV_MESSAGE_CODEC_TESTS(SetBrowse, recordcheck::MessageCases(SetBrowseMessages()));

TEST(SetBrowseRecords, ItemBytesAreTheTablesOrder)
{
    SetBrowseList item;
    item.m_sName = "Docs";
    item.m_nEntryId = 0x7FFFFFFF;
    item.m_nApplicationId = -3;
    item.m_nType = 10;
    item.m_nStatus = 6;
    // Each field a value of its own, so that a swapped pair shows.
    double dValue = 1.0;
    for (double* p : {&item.m_dDeltaStored, &item.m_dDeltaProtected, &item.m_dLibraryStored,
                      &item.m_dLibraryProtected, &item.m_dMasterStored, &item.m_dMasterProtected,
                      &item.m_dPlainStored, &item.m_dPlainProtected, &item.m_dArchivedStored,
                      &item.m_dArchivedProtected})
        *p = (dValue += 1.5);
    item.m_dLibraryProtected = std::ldexp(1.0, 53) + 1;  // arrives as the nearest double
    int64_t nCount = 100;
    for (int64_t* p : {&item.m_nDeltaGenerations, &item.m_nLibraryGenerations, &item.m_nMasterGenerations,
                       &item.m_nPlainGenerations, &item.m_nArchivedGenerations})
        *p = ++nCount;
    item.m_nLastChangeTime = 1700000000;
    item.m_nLastCountTime = (int64_t{1} << 32) + 5;  // its low 32 bits

    // The name: its byte count, then UTF-16 units high byte first.
    Bytes want;
    PutBE32(want, 8);
    for (char c : std::string("Docs")) {
        want.push_back(0);
        want.push_back(static_cast<unsigned char>(c));
    }
    PutBE32(want, 0x7FFFFFFF);
    PutBE32(want, static_cast<uint32_t>(-3));
    PutBE32(want, 10);
    PutBE32(want, 6);
    PutDouble(want, item.m_dDeltaStored);
    PutBE32(want, 101);
    PutDouble(want, item.m_dDeltaProtected);
    PutDouble(want, item.m_dLibraryStored);
    PutBE32(want, 102);
    PutDouble(want, 9007199254740992.0);
    PutDouble(want, item.m_dMasterStored);
    PutBE32(want, 103);
    PutDouble(want, item.m_dMasterProtected);
    PutDouble(want, item.m_dPlainStored);
    PutBE32(want, 104);
    PutDouble(want, item.m_dPlainProtected);
    PutDouble(want, item.m_dArchivedStored);
    PutDouble(want, item.m_dArchivedProtected);
    PutBE32(want, 105);
    PutBE32(want, 1700000000);
    PutBE32(want, 5);
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(want));

    // A name of 200 characters: its wire size plus 124 bytes.
    item.m_sName.assign(200, 'n');
    EXPECT_EQ(apirecord::GetSize(item), 4 + 400 + 124);
    EXPECT_EQ(WriteRecord(item).size(), 4u + 400 + 124);
}

TEST(SetBrowseRecords, AnswerHeaderIsTwelveBytes)
{
    SetBrowseResp resp;
    resp.m_nViewState = kSetBrowseStateReady;
    resp.m_nProgress = 7;
    resp.m_nTotal = -1;
    Bytes want;
    PutBE32(want, 100);
    PutBE32(want, 7);
    PutBE32(want, 0xFFFFFFFF);
    EXPECT_EQ(ToHex(WriteRecord(resp)), ToHex(want));
}
