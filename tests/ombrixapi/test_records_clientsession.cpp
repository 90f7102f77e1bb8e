// The client session records and their messages through the record and
// message checks (common/recordcheck.h), then the version texts' wire forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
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
    QV_MESSAGE_ROW(QvMedia, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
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
    // A media kind: its name and type; the request one spare int32.
    ExpectWireSize(QvMediaList(), 4 + 4);
    ExpectWireSize(QvMediaReq(), 4);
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

TEST(ClientSessionRecords, OverlongVersionAndClientNumberArriveCut)
{
    // A version of 12 bytes keeps its first 10.
    Bytes body;
    PutBE32(body, 12);
    const Bytes version = FromText("7.10.20.304L");
    body.insert(body.end(), version.begin(), version.end());
    QvCheckVerReq check;
    ASSERT_TRUE(ReadRecord(check, body));
    EXPECT_STREQ(check.m_szClientVersion, "7.10.20.30");

    // A client number of 13 digits keeps its first 12.
    QvClientInfoReq info;
    ASSERT_TRUE(ReadRecord(info, CountedUnits("1000000000209")));
    EXPECT_STREQ(info.m_szClientNumber, "100000000020");
}

TEST(ClientSessionRecords, AnOverlongAttributeNameKeeps50CharactersAndTheFieldsAfterIt)
{
    // auxLong 7, a name of 60 units, the value "win", attribute id 6.
    Bytes body;
    PutBE32(body, 7);
    body = Concat(body, CountedUnits(std::string(50, 'a') + std::string(10, 'b')));
    body = Concat(body, CountedUnits("win"));
    PutBE32(body, 6);
    QvClientInfoList item;
    ASSERT_TRUE(ReadRecord(item, body));
    EXPECT_EQ(item.m_nAuxLong, 7);
    EXPECT_EQ(std::string(item.m_szAttrName), std::string(50, 'a'));
    EXPECT_STREQ(item.m_szAttrValue, "win");
    EXPECT_EQ(item.m_nAttrId, 6);

    // Written back: 50 units at most, and a negative id sign-extends.
    item.m_nAttrId = -1;
    QvClientInfoList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(item)));
    EXPECT_EQ(std::string(back.m_szAttrName), std::string(50, 'a'));
    EXPECT_EQ(back.m_nAttrId, -1);
    ExpectWireSize(item, 4 + (4 + 100) + (4 + 8) + 4);
}
