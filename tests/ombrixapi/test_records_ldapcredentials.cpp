// The LDAP credentials records and messages through the record and message
// checks (common/recordcheck.h), then their exact bytes.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "process/apimessagetable.h"

using recordcheck::ExpectWireSize;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLdapCredentialsRecords[] = {
    QV_RECORD_TYPE(LdapCredentialsReq),
    QV_RECORD_TYPE(LdapCredentialsResp),
    QV_RECORD_TYPE(LdapCredentialsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kLdapCredentialsRows[] = {
    QV_MESSAGE_ROW(LdapCredentials, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& LdapCredentialsMessages()
{
    static const CApiMessageTable s_Table({kLdapCredentialsRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(LdapCredentials, kLdapCredentialsRecords);
QV_MESSAGE_CODEC_TESTS(LdapCredentials, recordcheck::MessageCases(LdapCredentialsMessages()));

TEST(LdapCredentialsRecords, ExactBytes)
{
    // Four empty texts: four count words.
    LdapCredentials_Request_Msg submit;
    EXPECT_EQ(ToHex(WriteMessage(submit, API_FLAG_REQ_HEADER)), std::string(32, '0'));
    LdapCredentialsReq credentials;
    credentials.m_sDomain = "D";
    credentials.m_sUserName = "u";
    credentials.m_sPassword = "Pw";
    EXPECT_EQ(ToHex(WriteRecord(credentials)), "00000000" "00000002" "00440000" "00000002" "00750000"
                                               "00000004" "00500077");

    // The status and its text.
    LdapCredentialsResp answer;
    answer.m_nStatus = kLdapStatusValidated;
    answer.m_sStatusText = "OK";
    EXPECT_EQ(ToHex(WriteRecord(answer)), "000000ff" "00000004" "004f004b");
    ExpectWireSize(LdapCredentialsResp(), 8);
    ExpectWireSize(LdapCredentialsList(), 0);
}
