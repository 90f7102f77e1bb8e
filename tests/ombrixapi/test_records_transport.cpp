// The transport's records and messages through the record and message tests
// (common/recordcheck.h): every record of the family, every message of its
// table and the two it sends outside any table, and the table's rows.
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/transportmessages.h"

namespace {

const recordcheck::RecordType kTransportRecords[] = {
    QV_RECORD_TYPE(KeepAliveReq),        QV_RECORD_TYPE(KeepAliveResp),        QV_RECORD_TYPE(KeepAliveList),
    QV_RECORD_TYPE(SpecialKeepAliveReq), QV_RECORD_TYPE(SpecialKeepAliveResp), QV_RECORD_TYPE(SpecialKeepAliveList),
    QV_RECORD_TYPE(NotifyMsgReq),        QV_RECORD_TYPE(NotifyMsgResp),        QV_RECORD_TYPE(NotifyMsgList),
    QV_RECORD_TYPE(SysStatusList),       QV_RECORD_TYPE(LocateReq),            QV_RECORD_TYPE(LocateResp),
    QV_RECORD_TYPE(LocateList),          QV_RECORD_TYPE(MessageStatusReq),     QV_RECORD_TYPE(MessageStatusResp),
    QV_RECORD_TYPE(MessageStatusList),
};

// Messages the transport makes and answers itself, listed in no table: every
// part travels.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kUnlistedRows[] = {
    QV_MESSAGE_ROW(SpecialKeepAlive, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Locate, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Transport, kTransportRecords);
QV_MESSAGE_CODEC_TESTS(Transport, recordcheck::MessageCases(TransportMessages(), kUnlistedRows));

TEST(TransportMessages, TableHasOneConsistentRowPerMessage) { recordcheck::CheckMessageTable(TransportMessages()); }

TEST(TransportMessages, LocateAnswerCopiesKeepTheRefreshTime) {
    Locate_Response_Msg locate;
    locate.m_nLastRefresh = 123456;
    locate.m_Header.m_nShortNameLength = 1;
    locate.m_Items.resize(2);
    locate.m_Items[1].m_sText = "#VERSION:1";
    const std::unique_ptr<Abstract_Api_Structure> pClone(locate.Clone());
    auto* pCopy = dynamic_cast<Locate_Response_Msg*>(pClone.get());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->m_nLastRefresh, 123456);
    EXPECT_TRUE(apirecord::Equal(pCopy->m_Header, locate.m_Header));
    ASSERT_EQ(pCopy->m_Items.size(), 2u);
    EXPECT_EQ(pCopy->m_Items[1].m_sText, "#VERSION:1");

    Locate_Response_Msg target;
    EXPECT_EQ(locate.CopyValues(&target), &target);
    EXPECT_EQ(target.m_nLastRefresh, 123456);
    EXPECT_TRUE(apirecord::Equal(target.m_Header, locate.m_Header));
}
