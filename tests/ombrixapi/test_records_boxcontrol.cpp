// The location, remote-wipe, device-lock and box status records and their
// messages through the record and message checks (common/recordcheck.h),
// then their exact bytes, the country cut to three characters with the
// fields behind it whole, the short answers of the client's questions, and
// longs that keep only their low 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "process/apimessagetable.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBoxControlRecords[] = {
    QV_RECORD_TYPE(BoxGeoLocInfoReq), QV_RECORD_TYPE(BoxGeoLocInfoResp), QV_RECORD_TYPE(BoxGeoLocInfoList),
    QV_RECORD_TYPE(BoxRemoteWipeReq), QV_RECORD_TYPE(BoxRemoteWipeResp), QV_RECORD_TYPE(BoxRemoteWipeList),
    QV_RECORD_TYPE(BoxDeviceLockReq), QV_RECORD_TYPE(BoxDeviceLockResp), QV_RECORD_TYPE(BoxDeviceLockList),
    QV_RECORD_TYPE(BoxStatusReq),     QV_RECORD_TYPE(BoxStatusResp),     QV_RECORD_TYPE(BoxStatusList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBoxControlRows[] = {
    QV_MESSAGE_ROW(BoxGeoLocInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BoxRemoteWipe, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BoxDeviceLock, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BoxStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BoxControlMessages()
{
    static const CApiMessageTable s_Table({kBoxControlRows});
    return s_Table;
}

constexpr TestChannelMode kBoxModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte,
                                      TestChannelMode::RefuseEveryOther};


}  // namespace

QV_RECORD_CODEC_TESTS(BoxControl, kBoxControlRecords);
QV_MESSAGE_CODEC_TESTS(BoxControl, recordcheck::MessageCases(BoxControlMessages()));

TEST(BoxControlRecords, ExactBytes)
{
    // A location: eight longs, two doubles, the country and five texts; 72
    // bytes with everything empty.
    ExpectWireSize(BoxGeoLocInfoList(), 72);
    BoxGeoLocInfoList location;
    location.m_nTraceFlags = kGeoTraceLocation;
    location.m_nInterval = 30;
    location.m_dLatitude = 1.0;
    strcpy(location.m_szCountry, "CH");
    location.m_sCity = "Z";
    location.m_nAccuracy = 5;
    location.m_nStatusDate = 0x10;
    EXPECT_EQ(ToHex(WriteRecord(location)),
              "00000000" "00000000" "00000001" "0000001e" "3ff0000000000000" "0000000000000000"
              "00000000" "00000000" "00000002" "00430048" "00000000" "00000002" "005a0000" "00000000"
              "00000005" "00000000" "00000000" "00000010");
    ExpectWireSize(BoxGeoLocInfoReq(), 12);
    ExpectWireSize(BoxGeoLocInfoResp(), 4);

    // A wipe order: eleven longs and four texts, 60 bytes empty; the
    // password is the second of the three texts after the status date.
    ExpectWireSize(BoxRemoteWipeList(), 60);
    BoxRemoteWipeList order;
    order.m_nClientID = 20;
    order.m_nCommand = kWipeCommandSuspend;
    order.m_nStatus = kWipeStatusDone;
    order.m_sPassword = "pw";
    order.m_nWipeEndTime = 0x20;
    EXPECT_EQ(ToHex(WriteRecord(order)),
              "00000000" "00000000" "00000014" "00000000" "00000000" "00000004" "00000000" "00000000"
              "00000004" "00000000" "00000000" "00000004" "00700077" "00000000" "00000000" "00000020");
    ExpectWireSize(BoxRemoteWipeReq(), 8);
    ExpectWireSize(BoxRemoteWipeResp(), 4);

    // A lock order: four longs, the int32 and the password's count word.
    ExpectWireSize(BoxDeviceLockList(), 24);
    BoxDeviceLockList lock;
    lock.m_nBoxId = 20;
    lock.m_nLockDevice = 1;
    lock.m_sLockPassword = "k";
    lock.m_nStatus = 3;
    EXPECT_EQ(ToHex(WriteRecord(lock)), "00000000" "00000014" "00000001" "00000002" "006b0000" "00000003" "00000000");
    ExpectWireSize(BoxDeviceLockReq(), 8);
    ExpectWireSize(BoxDeviceLockResp(), 4);

    // A box without a row.
    BoxStatusResp status;
    status.m_nStatus = kBoxStatusNoRow;
    EXPECT_EQ(ToHex(WriteRecord(status)), "ffffffff");
    ExpectWireSize(BoxStatusReq(), 0);
    ExpectWireSize(BoxStatusList(), 0);
}

TEST(BoxControlRecords, TheClientsQuestionsAndTheEmptyListingAreShort)
{
    // No lock order: the answer's list is the count 0 alone; a listing with
    // nothing newer is the latest status date 0 and the count 0.
    BoxDeviceLock_Response_Msg none;
    EXPECT_EQ(ToHex(WriteMessage(none, API_FLAG_REQ_LIST)), "00000000");
    EXPECT_EQ(ToHex(WriteMessage(none, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST)), "00000000" "00000000");
    // The status of a suspended box, header only.
    BoxStatus_Response_Msg status;
    status.m_Header.m_nStatus = kBoxStatusSuspended;
    EXPECT_EQ(ToHex(WriteMessage(status, API_FLAG_REQ_HEADER)), "00000002");

    // A wipe order and a location answer come back whole in every channel
    // mode.
    BoxRemoteWipe_Response_Msg order;
    order.m_Header.m_nLatestStatusDate = 1700000000;
    BoxRemoteWipeList& item = order.m_Items.emplace_back();
    item.m_nWipeFlags = 1;
    item.m_sPath = "C:\\data";
    item.m_sUserName = "user";
    item.m_sPassword = "a longer secret than fits inline";
    item.m_sRequestedFrom = "console";
    const Bytes body = WriteMessage(order, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    BoxGeoLocInfo_Response_Msg tracing;
    tracing.m_Items.emplace_back().m_nTraceFlags = kGeoTraceInherit;
    tracing.m_Items.back().m_nInterval = 30;
    const Bytes tracingBody = WriteMessage(tracing, API_FLAG_REQ_LIST);
    EXPECT_EQ(tracingBody.size(), 4u + 72u);
    for (TestChannelMode eMode : kBoxModes) {
        BoxRemoteWipe_Response_Msg got;
        auto* pChannel = new CTestChannel(eMode);
        pChannel->Feed(body);
        XDRArchive archive(pChannel, 1024, 1024);
        archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
        got.ResetRead();
        int nFalse = 0;
        while (!got.Read(&archive, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST))
            ASSERT_LT(++nFalse, 100000);
        EXPECT_EQ(archive.m_nMessageRemaining, 0);
        EXPECT_EQ(got.m_Header.m_nLatestStatusDate, 1700000000);
        ASSERT_EQ(got.m_Items.size(), 1u);
        EXPECT_TRUE(apirecord::Equal(got.m_Items[0], item));

        BoxGeoLocInfoList tracingBack;
        ASSERT_TRUE(ReadRecord(tracingBack, Bytes(tracingBody.begin() + 4, tracingBody.end()), eMode));
        EXPECT_EQ(tracingBack.m_nTraceFlags, kGeoTraceInherit);
        EXPECT_EQ(tracingBack.m_nInterval, 30);
    }
}

TEST(BoxControlRecords, CountryIsCutToThreeCharactersAndTheFieldsBehindItStayWhole)
{
    // Written: a country of four characters goes as its first three.
    BoxGeoLocInfoList location;
    strcpy(location.m_szCountry, "ABCD");
    location.m_sRegion = "R";
    const Bytes written = WriteRecord(location);
    EXPECT_EQ(ToHex(Bytes(written.begin() + 40, written.begin() + 52)), "00000003" "004100420043" "0000");

    // Read: a peer's country of four units is kept to three, the fourth
    // skipped; region, accuracy and status date behind it read as sent.
    BoxGeoLocInfoList rest;
    rest.m_sRegion = "R";
    rest.m_nAccuracy = 7;
    rest.m_nStatusDate = 99;
    const Bytes empty = WriteRecord(rest);
    Bytes body(empty.begin(), empty.begin() + 40);
    body = Concat(std::move(body), CountedUnits("DEUX"));
    body = Concat(std::move(body), Bytes(empty.begin() + 44, empty.end()));
    for (TestChannelMode eMode : kBoxModes) {
        BoxGeoLocInfoList got;
        ASSERT_TRUE(ReadRecord(got, body, eMode));
        EXPECT_STREQ(got.m_szCountry, "DEU");
        EXPECT_EQ(got.m_sRegion, "R");
        EXPECT_EQ(got.m_nAccuracy, 7);
        EXPECT_EQ(got.m_nStatusDate, 99);
    }
}

TEST(BoxControlRecords, StatusDatesAndStatusesArriveAsTheirLow32Bits)
{
    BoxDeviceLockList lock;
    lock.m_nStatus = 2147483648LL;
    lock.m_nStatusDate = (1LL << 32) + 3;
    BoxDeviceLockList lockBack;
    ASSERT_TRUE(ReadRecord(lockBack, WriteRecord(lock)));
    EXPECT_EQ(lockBack.m_nStatus, -2147483648LL);
    EXPECT_EQ(lockBack.m_nStatusDate, 3);
    BoxRemoteWipeList order;
    order.m_nStatusDate = 2147483648LL;
    BoxRemoteWipeList orderBack;
    ASSERT_TRUE(ReadRecord(orderBack, WriteRecord(order)));
    EXPECT_EQ(orderBack.m_nStatusDate, -2147483648LL);
    BoxGeoLocInfoResp latest;
    latest.m_nLatestStatusDate = 0xFFFFFFFFLL;
    BoxGeoLocInfoResp latestBack;
    ASSERT_TRUE(ReadRecord(latestBack, WriteRecord(latest)));
    EXPECT_EQ(latestBack.m_nLatestStatusDate, -1);
}
