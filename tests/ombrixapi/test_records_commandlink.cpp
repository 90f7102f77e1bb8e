// The command link records through the record checks (common/recordcheck.h),
// the message's one row, and the bytes of the request the server sends: a
// command number, an empty input and one text per argument.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "process/apimessagetable.h"

namespace {

const recordcheck::RecordType kCommandLinkRecords[] = {
    QV_RECORD_TYPE(MorvaCommandReq),
    QV_RECORD_TYPE(MorvaCommandResp),
    QV_RECORD_TYPE(MorvaCommandList),
};

using recordcheck::kAllParts;

const ApiMessageEntry kCommandLinkRows[] = {
    QV_MESSAGE_ROW(MorvaCommand, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& CommandLinkRecordMessages() {
    static const CApiMessageTable s_Table({kCommandLinkRows});
    return s_Table;
}

// Header and items (parts 1 and 2) of the message as written.
Bytes WriteBody(Abstract_Api_Structure& message) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    const int64_t nSize = message.GetSize(&archive, 3);
    EXPECT_TRUE(message.Write(&archive, 3));
    EXPECT_TRUE(archive.Flush());
    Bytes bytes = pChannel->TakeSent();
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), nSize);
    return bytes;
}

}  // namespace

QV_RECORD_CODEC_TESTS(CommandLink, kCommandLinkRecords);
QV_MESSAGE_CODEC_TESTS(CommandLink, recordcheck::MessageCases(CommandLinkRecordMessages()));

TEST(CommandLinkMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kCommandLinkRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(CommandLinkRecords, StopRequestIsNumberEmptyInputAndOneTextPerArgument) {
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = 2;
    request.m_Items.push_back({"stop"});
    request.m_Items.push_back({"h1"});
    EXPECT_EQ(WriteBody(request), FromHex("00000002"
                                          "00000000"
                                          "00000002"
                                          "00000008 0073 0074 006f 0070"
                                          "00000004 0068 0031"));
}

TEST(CommandLinkRecords, RequestWithoutArgumentsIsACountOfZero) {
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = 2;
    EXPECT_EQ(WriteBody(request), FromHex("00000002 00000000 00000000"));
}
