// The set size and storage history records and their messages through the
// record and message checks (common/recordcheck.h), then the fixed sizes.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/sizehistoryrecords.h"

using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSizeHistoryRecords[] = {
    QV_RECORD_TYPE(DetailedSetSizeReq),        QV_RECORD_TYPE(DetailedSetSizeResp),
    QV_RECORD_TYPE(DetailedSetSizeList),       QV_RECORD_TYPE(StoredSizeReq),
    QV_RECORD_TYPE(StoredSizeResp),            QV_RECORD_TYPE(StoredSizeList),
    QV_RECORD_TYPE(StorageHistoryReq),         QV_RECORD_TYPE(StorageHistoryResp),
    QV_RECORD_TYPE(StorageHistoryList),        QV_RECORD_TYPE(StorageHistorySettingsReq),
    QV_RECORD_TYPE(StorageHistorySettingsResp), QV_RECORD_TYPE(StorageHistorySettingsList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kSizeHistoryRows[] = {
    QV_MESSAGE_ROW(StorageHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SizeHistoryMessages() {
    static const CApiMessageTable s_Table({kSizeHistoryRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(SizeHistory, kSizeHistoryRecords);
QV_MESSAGE_CODEC_TESTS(SizeHistory, recordcheck::MessageCases(SizeHistoryMessages()));

TEST(SizeHistoryRecords, FixedRecordsTakeTheSameBytesWhateverTheValues) {
    struct Case {
        recordcheck::RecordType type;
        int64_t nBytes;
    };
    const Case cases[] = {
        {QV_RECORD_TYPE(DetailedSetSizeList), 4 + 3 * 8},  // one int32 and three doubles
        {QV_RECORD_TYPE(StorageHistoryList), 8 + 15 * 8},  // two int32 and fifteen doubles
        {QV_RECORD_TYPE(StoredSizeResp), 8},               // a single double
    };
    for (const Case& c : cases) {
        // New, the largest, the smallest, partly filled.
        for (int nVariant = 0; nVariant < 4; ++nVariant) {
            const recordcheck::CRecord record(c.type, nVariant);
            SCOPED_TRACE(std::string(record.Layout().pszName) + " variant " + std::to_string(nVariant));
            EXPECT_EQ(apirecord::GetSize(record.Layout(), record.Data(), nullptr), c.nBytes);
            EXPECT_EQ(static_cast<int64_t>(WriteRecord(record.Layout(), record.Data()).size()), c.nBytes);
        }
    }
}
