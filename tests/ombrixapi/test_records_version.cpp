// The version list records through the record checks
// (common/recordcheck.h), and the bytes of a version request and of the
// first pair of the answer.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/versionrecords.h"

namespace {

const recordcheck::RecordType kVersionRecords[] = {
    QV_RECORD_TYPE(VersionReq),
    QV_RECORD_TYPE(VersionResp),
    QV_RECORD_TYPE(VersionList),
};


}  // namespace

QV_RECORD_CODEC_TESTS(Version, kVersionRecords);

TEST(VersionRecords, RequestBodyIsTheItemCountAlone) {
    Api_Structure<VersionReq, VersionList> request(0, 0);
    EXPECT_EQ(recordcheck::WriteMessage(request, 3), FromHex("00000000"));
}

TEST(VersionRecords, AnswerPairsAreTwoStrings) {
    // Byte counts 16 and 10, then the UTF-16 units; "LINUX" is filled up
    // to a multiple of 4.
    Api_Structure<VersionResp, VersionList> answer(0, 0);
    answer.m_Items.push_back({"Platform", "LINUX"});
    EXPECT_EQ(recordcheck::WriteMessage(answer, 3), FromHex("00000001"
                                         "00000010 0050 006c 0061 0074 0066 006f 0072 006d"
                                         "0000000a 004c 0049 004e 0055 0058 0000"));
}
