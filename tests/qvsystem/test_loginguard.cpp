// The login guard's counting and delays on a clock of the test's, and the
// PAM conversation's answers to every kind of message (called as PAM calls
// it; no PAM needed).
#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/login/loginguard.h"
#include "qvsystem/operator/login/unixauthenticator.h"

namespace {

class LoginGuardTest : public ::testing::Test {
protected:
    LoginGuardTest()
    {
        m_Guard.SetClock([this] { return m_tNow; });
    }
    time_t m_tNow = 1000000;
    CLoginGuard m_Guard;
};

}  // namespace

// An account's delay at an address doubles with each failure up to the
// cap, counts from the last failure, and ends with a success; other
// accounts of the address and the account at other addresses are not
// delayed; a first delay of 0 switches it off.
TEST_F(LoginGuardTest, TheDelayOfAnAccountAtAnAddressGrowsIsCappedAndEndsWithASuccess)
{
    const std::string sAddress = "192.0.2.7";
    const std::string sUser = "dataop";
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), 0) << "no failure yet";
    // After 1, 2, 3, 4, 5 failures: 2, 4, 8, 16, 20 (the cap), 20.
    const std::vector<long> expected = {2, 4, 8, 16, 20, 20};
    int64_t nConnection = 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Each failure on a connection of its own, so none is closed.
        m_Guard.RecordFailure(nConnection++, sAddress, sUser);
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), expected[i]);
        m_tNow += 1;
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), expected[i] - 1) << "counted from the last failure";
        m_tNow += expected[i];
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), 0) << "the delay has passed";
    }
    m_Guard.RecordFailure(nConnection++, sAddress, sUser);
    EXPECT_GT(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), 0);
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, "grpuser", 2, 20), 0) << "another account of the address";
    EXPECT_EQ(m_Guard.WaitSeconds("192.0.2.8", sUser, 2, 20), 0) << "the account from another address";
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress + "\n" + sUser, "", 2, 20), 0) << "the pair is not mixed up";
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 0, 20), 0) << "no delay configured";

    m_Guard.RecordFailure(nConnection++, sAddress, "grpuser");
    m_Guard.RecordSuccess(nConnection, sAddress, sUser);
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, sUser, 2, 20), 0);
    EXPECT_GT(m_Guard.WaitSeconds(sAddress, "grpuser", 2, 20), 0) << "another's success does not free it";
}

// A connection's failures are its own: the third ends it, whatever the
// address and account, and another connection starts at one.
TEST_F(LoginGuardTest, TheThirdFailureOfAConnectionIsReported)
{
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.1", "a"), 1);
    EXPECT_EQ(m_Guard.RecordFailure(8, "192.0.2.1", "a"), 1);
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.1", "b"), 2);
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.2", "a"), CLoginGuard::kFailuresPerConnection);
    EXPECT_EQ(m_Guard.RecordFailure(8, "192.0.2.1", "a"), 2);
}

// Many addresses cannot make the guard grow without end: beyond its bound
// the account that failed longest ago is forgotten.
TEST(LoginGuardBound, TheOldestAccountIsForgottenBeyondTheBound)
{
    CLoginGuard guard(2);
    time_t tNow = 5000;
    guard.SetClock([&] { return tNow; });
    guard.RecordFailure(1, "192.0.2.1", "a");
    ++tNow;
    guard.RecordFailure(2, "192.0.2.2", "a");
    ++tNow;
    guard.RecordFailure(3, "192.0.2.2", "b");
    EXPECT_EQ(guard.WaitSeconds("192.0.2.1", "a", 100, 100), 0) << "forgotten";
    EXPECT_GT(guard.WaitSeconds("192.0.2.2", "a", 100, 100), 0);
    EXPECT_GT(guard.WaitSeconds("192.0.2.2", "b", 100, 100), 0);
}

// The refusal within a delay names the account and the address and counts
// its seconds as a sentence does.
TEST(LoginDelayText, TheWaitIsToldInWholeSeconds)
{
    const struct {
        long nSeconds;
        const char* pszText;
    } cases[] = {
        {1, "The last login of dataop from 192.0.2.7 failed: try again in 1 second."},
        {2, "The last login of dataop from 192.0.2.7 failed: try again in 2 seconds."},
        {3600, "The last login of dataop from 192.0.2.7 failed: try again in 3600 seconds."},
    };
    for (const auto& c : cases) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_LOGIN_DELAYED", "dataop", "192.0.2.7", c.nSeconds);
        EXPECT_EQ(error.m_sText, c.pszText);
    }
}

namespace {

// Runs the conversation over the messages; the answers' texts ("(null)"
// for an answer without text) and the status.
struct ConversationResult {
    int nStatus;
    std::vector<std::string> answers;
};

ConversationResult Converse(CUnixAuthenticator* pAuthenticator, const std::vector<pam_message>& messages)
{
    std::vector<const pam_message*> pointers;
    for (const pam_message& message : messages)
        pointers.push_back(&message);
    pam_response* pAnswers = nullptr;
    ConversationResult result;
    result.nStatus = pam_conversation(static_cast<int>(messages.size()), pointers.data(), &pAnswers, pAuthenticator);
    if (result.nStatus == PAM_SUCCESS && pAnswers != nullptr) {
        for (size_t i = 0; i < messages.size(); ++i) {
            result.answers.push_back(pAnswers[i].resp != nullptr ? pAnswers[i].resp : "(null)");
            std::free(pAnswers[i].resp);
        }
        std::free(pAnswers);
    } else {
        EXPECT_EQ(pAnswers, nullptr) << "a failed conversation hands nothing back";
    }
    return result;
}

}  // namespace

// The prompts that ask for the new password and those that ask for the
// current one, as Linux-PAM's modules word them.
TEST(PamConversation, NewPasswordPromptsAreToldFromTheOthers)
{
    struct Case {
        const char* pszPrompt;
        bool bNew;
    };
    const Case cases[] = {
        {"New password: ", true},
        {"Retype new password: ", true},
        {"Enter new UNIX password: ", true},
        {"Retype new UNIX password: ", true},
        {"Enter login password: ", true},
        {"NEW PASSWORD:", true},
        {"Password: ", false},
        {"Current password: ", false},
        {"(current) UNIX password: ", false},
        {"Renewal code: ", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUnixAuthenticator::IsNewPasswordPrompt(c.pszPrompt), c.bNew) << c.pszPrompt;
    EXPECT_FALSE(CUnixAuthenticator::IsNewPasswordPrompt(nullptr));
}

// Outside a transaction the authenticator has no answer: a prompt then
// fails the conversation (nothing is answered with a stale or empty text);
// message counts outside PAM's range, unknown styles and a missing
// authenticator fail it too; error and information messages are answered
// without text.
TEST(PamConversation, EveryMessageIsAnsweredOrTheConversationFails)
{
    CUnixAuthenticator authenticator;
    const pam_message info{PAM_TEXT_INFO, "Welcome"};
    const pam_message error{PAM_ERROR_MSG, "Careful"};
    const pam_message prompt{PAM_PROMPT_ECHO_OFF, "Password: "};
    const pam_message binary{PAM_BINARY_PROMPT, "x"};
    const pam_message unknown{77, "x"};

    ConversationResult notices = Converse(&authenticator, {info, error});
    ASSERT_EQ(notices.nStatus, PAM_SUCCESS);
    EXPECT_EQ(notices.answers, (std::vector<std::string>{"(null)", "(null)"}));

    EXPECT_EQ(Converse(&authenticator, {info, prompt}).nStatus, PAM_CONV_ERR) << "no answer outside a transaction";
    EXPECT_EQ(Converse(&authenticator, {info, binary}).nStatus, PAM_CONV_ERR);
    EXPECT_EQ(Converse(&authenticator, {unknown}).nStatus, PAM_CONV_ERR);
    EXPECT_EQ(Converse(nullptr, {info}).nStatus, PAM_CONV_ERR);
    EXPECT_EQ(Converse(&authenticator, {}).nStatus, PAM_CONV_ERR);
    std::vector<pam_message> tooMany(PAM_MAX_NUM_MSG + 1, info);
    EXPECT_EQ(Converse(&authenticator, tooMany).nStatus, PAM_CONV_ERR);
    EXPECT_EQ(authenticator.AnswerFor("Password: "), nullptr);
}
