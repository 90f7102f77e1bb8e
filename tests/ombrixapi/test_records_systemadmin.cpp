// The system administration records and their messages through the record
// and message checks (common/recordcheck.h); the status rows of SysStatus are
// the transport's (test_records_transport.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/systemadminrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSystemAdminRecords[] = {
    QV_RECORD_TYPE(SNMPConfigReq),      QV_RECORD_TYPE(SNMPConfigResp),     QV_RECORD_TYPE(SNMPConfigList),
    QV_RECORD_TYPE(StopActivityReq),    QV_RECORD_TYPE(StopActivityResp),   QV_RECORD_TYPE(StopActivityList),
    QV_RECORD_TYPE(SysAdminReq),        QV_RECORD_TYPE(SysAdminResp),       QV_RECORD_TYPE(SysAdminList),
    QV_RECORD_TYPE(SysStatusReq),       QV_RECORD_TYPE(SysStatusResp),      QV_RECORD_TYPE(SystemCalendarReq),
    QV_RECORD_TYPE(SystemCalendarResp), QV_RECORD_TYPE(SystemCalendarList), QV_RECORD_TYPE(DisconnectReq),
    QV_RECORD_TYPE(DisconnectResp),     QV_RECORD_TYPE(DisconnectList),     QV_RECORD_TYPE(MapiUtilityReq),
    QV_RECORD_TYPE(MapiUtilityResp),    QV_RECORD_TYPE(MapiUtilityList),    QV_RECORD_TYPE(LeafStatusReq),
    QV_RECORD_TYPE(LeafStatusResp),     QV_RECORD_TYPE(LeafStatusList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kSystemAdminRows[] = {
    QV_MESSAGE_ROW(SysStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StopActivity, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SNMPConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SystemAdminMessages() {
    static const CApiMessageTable s_Table({kSystemAdminRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(SystemAdmin, kSystemAdminRecords);
QV_MESSAGE_CODEC_TESTS(SystemAdmin, recordcheck::MessageCases(SystemAdminMessages()));

TEST(SystemAdminRecords, MailUtilityTextsArriveCutTo20And256Characters) {
    MapiUtilityReq request;
    memset(request.m_szField1, 'm', sizeof request.m_szField1 - 1);
    memset(request.m_szField2, 'p', sizeof request.m_szField2 - 1);
    request.m_nField3 = -2;
    request.m_sField4 = "tail";
    MapiUtilityReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(request)));
    EXPECT_STREQ(back.m_szField1, std::string(20, 'm').c_str());
    EXPECT_STREQ(back.m_szField2, std::string(256, 'p').c_str());
    EXPECT_EQ(back.m_nField3, -2);
    EXPECT_EQ(back.m_sField4, "tail");
}
