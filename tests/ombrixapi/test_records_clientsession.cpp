// The client session records and their messages through the record and
// message checks (common/recordcheck.h), then the version texts' wire forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/clientsessionrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientSessionRecords[] = {
    QV_RECORD_TYPE(QvCheckVerReq),   QV_RECORD_TYPE(QvCheckVerResp),   QV_RECORD_TYPE(QvCheckVerList),
    QV_RECORD_TYPE(QvClientInfoReq), QV_RECORD_TYPE(QvClientInfoResp), QV_RECORD_TYPE(QvClientInfoList),
    QV_RECORD_TYPE(QvMediaReq),      QV_RECORD_TYPE(QvMediaResp),      QV_RECORD_TYPE(QvMediaList),
    QV_RECORD_TYPE(FileQueueReq),    QV_RECORD_TYPE(FileQueueResp),    QV_RECORD_TYPE(FileQueueList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientSessionRows[] = {
    QV_MESSAGE_ROW(QvCheckVer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvClientInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientSessionMessages() {
    static const CApiMessageTable s_Table({kClientSessionRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ClientSession, kClientSessionRecords);
QV_MESSAGE_CODEC_TESTS(ClientSession, recordcheck::MessageCases(ClientSessionMessages()));

TEST(ClientSessionMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kClientSessionRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ClientSessionRecords, VersionTextTravelsCountedWithoutItsNul) {
    QvCheckVerReq check;
    strcpy(check.m_szClientVersion, "7.1.0.1234");  // 10 bytes: the length 10 and 12 data bytes
    ExpectWireSize(check, 16);
    EXPECT_EQ(ToHex(WriteRecord(check)), "0000000a" + ToHex(FromText("7.1.0.1234")) + "0000");
    ExpectWireSize(QvCheckVerReq(), 4);  // the length 0 alone
    // The file-queue value is one int32.
    ExpectWireSize(FileQueueReq(), 4);
}

TEST(ClientSessionRecords, OverlongUpgradeAnswerKeeps255BytesAndItsNul) {
    Bytes body;
    PutBE32(body, 300);
    const Bytes text(300, 'H');
    body.insert(body.end(), text.begin(), text.end());  // 300 is already a multiple of 4
    QvCheckVerResp answer;
    memset(answer.m_szUpgradeVerdict, 'x', sizeof answer.m_szUpgradeVerdict);
    ASSERT_TRUE(ReadRecord(answer, body));
    EXPECT_EQ(std::string(answer.m_szUpgradeVerdict), std::string(255, 'H'));
    EXPECT_EQ(answer.m_szUpgradeVerdict[255], '\0');
}
