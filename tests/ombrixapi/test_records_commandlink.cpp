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
    EXPECT_EQ(recordcheck::WriteMessage(request, 3), FromHex("00000002"
                                          "00000000"
                                          "00000002"
                                          "00000008 0073 0074 006f 0070"
                                          "00000004 0068 0031"));
}

TEST(CommandLinkRecords, RequestWithoutArgumentsIsACountOfZero) {
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = 2;
    EXPECT_EQ(recordcheck::WriteMessage(request, 3), FromHex("00000002 00000000 00000000"));
}
