// The login guard's counting and delays on a clock of the test's, and the
// PAM conversation's answers to every kind of message (called as PAM calls
// it; no PAM needed).
#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// An address's delay doubles with each failure up to the cap, counts from
// the last failure, and ends with a success; attempts refused for the delay
// do not lengthen it; a first delay of 0 switches it off.
TEST_F(LoginGuardTest, TheDelayOfAnAddressGrowsIsCappedAndEndsWithASuccess)
{
    const std::string sAddress = "192.0.2.7";
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), 0) << "no failure yet";
    // After 1, 2, 3, 4, 5 failures: 2, 4, 8, 16, 20 (the cap), 20.
    const std::vector<long> expected = {2, 4, 8, 16, 20, 20};
    int64_t nConnection = 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Each failure on a connection of its own, so none is closed.
        m_Guard.RecordFailure(nConnection++, sAddress, true);
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), expected[i]);
        m_tNow += 1;
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), expected[i] - 1) << "counted from the last failure";
        m_tNow += expected[i];
        EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), 0) << "the delay has passed";
    }
    // An attempt refused for the delay counts for the connection only.
    m_Guard.RecordFailure(nConnection++, sAddress, true);
    const long nWait = m_Guard.WaitSeconds(sAddress, 2, 20);
    m_Guard.RecordFailure(nConnection++, sAddress, false);
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), nWait);
    EXPECT_EQ(m_Guard.WaitSeconds("192.0.2.8", 2, 20), 0) << "another address is not delayed";
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 0, 20), 0) << "no delay configured";

    m_Guard.RecordSuccess(nConnection, sAddress);
    EXPECT_EQ(m_Guard.WaitSeconds(sAddress, 2, 20), 0);
}

// A connection's failures are its own: the third ends it, whatever the
// address, and another connection starts at one.
TEST_F(LoginGuardTest, TheThirdFailureOfAConnectionIsReported)
{
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.1", true), 1);
    EXPECT_EQ(m_Guard.RecordFailure(8, "192.0.2.1", true), 1);
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.1", false), 2);
    EXPECT_EQ(m_Guard.RecordFailure(7, "192.0.2.2", true), CLoginGuard::kFailuresPerConnection);
    EXPECT_EQ(m_Guard.RecordFailure(8, "192.0.2.1", true), 2);
}

// Many addresses cannot make the guard grow without end: beyond its bound
// the address that failed longest ago is forgotten.
TEST(LoginGuardBound, TheOldestAddressIsForgottenBeyondTheBound)
{
    CLoginGuard guard(2);
    time_t tNow = 5000;
    guard.SetClock([&] { return tNow; });
    guard.RecordFailure(1, "192.0.2.1", true);
    ++tNow;
    guard.RecordFailure(2, "192.0.2.2", true);
    ++tNow;
    guard.RecordFailure(3, "192.0.2.3", true);
    EXPECT_EQ(guard.WaitSeconds("192.0.2.1", 100, 100), 0) << "forgotten";
    EXPECT_GT(guard.WaitSeconds("192.0.2.2", 100, 100), 0);
    EXPECT_GT(guard.WaitSeconds("192.0.2.3", 100, 100), 0);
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
