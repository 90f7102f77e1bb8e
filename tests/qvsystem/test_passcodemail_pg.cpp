// The director's passcode mail over a database of the test's own: the
// address (the location's, or the user's decoded), the mail's text, the
// lifetimes under a test clock, a drawn passcode that is outstanding
// already drawn again, and a mail that fails leaving nothing behind.  The
// services (random source, coder, mail) are the test's own.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/twofactorservices.h"

namespace {

// Validate2FAPasscode leaves the first when the passcode is found but its time is over, the second
// when the client has a list but no entry for that user and code.
constexpr int64_t kMailPasscodeExpired = -1072691875;
constexpr int64_t kMailNoPasscodeForUser = -1072691876;

struct SPasscodeMail {
    std::string sBody, sSubject, sAddress;
};

// Replaces the random source, the coder and the mail the director reaches through
// SetTwoFactorServices. Its state is public, so a test can queue bytes, make sending fail and read
// what was sent.
class CPasscodeMailServices : public ITwoFactorServices {
public:
    bool RandomBytes(unsigned char* pBuffer, size_t nLength) override
    {
        // Queued bytes go out first, then the counter supplies 0, 1, 2 and so on. A test that
        // queues nothing therefore draws "012345" from bytes 0 to 5 and starts its next draw at
        // byte 6.
        for (size_t n = 0; n < nLength; ++n) {
            if (m_Bytes.empty())
                m_Bytes.push_back(static_cast<unsigned char>(m_nNext++));
            pBuffer[n] = m_Bytes.front();
            m_Bytes.pop_front();
        }
        return true;
    }
    bool DecodeStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error) override
    {
        if (sStored.rfind("enc:", 0) != 0) {
            error.SetError(-1, "undecodable", 0x301);
            return false;
        }
        sPlain = sStored.substr(4);
        return true;
    }
    bool SendMail(const std::string& sBody, const std::string& sSubject, const std::string& sAddress,
                  CApiError& error) override
    {
        // A refused mail is not recorded, so the size of m_Mails counts successful sends only.
        if (m_bFail) {
            error.SetError(111, "refused", 0x307);
            return false;
        }
        m_Mails.push_back({sBody, sSubject, sAddress});
        return true;
    }
    std::deque<unsigned char> m_Bytes;
    unsigned m_nNext = 0;
    bool m_bFail = false;
    std::vector<SPasscodeMail> m_Mails;
};

std::string PasscodeInMail(const SPasscodeMail& mail)
{
    const size_t n = mail.sBody.find("Authorization code: ");
    // The label is 20 characters long and the passcode 6. Without the label the result is empty,
    // so a comparison fails instead of substr throwing.
    return n == std::string::npos ? std::string() : mail.sBody.substr(n + 20, 6);
}

class PasscodeMailPg : public CServerDatabaseTest {
protected:
    PasscodeMailPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns here all the same; the inserts below
        // need its database.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, email_addr) VALUES (71, 'admin@example.com')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, location_id, qvbox_snum) VALUES (50, 71, 'C-50')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_users (box_id, user_name, email_addr) VALUES "
                              "(50, 'alice', 'enc:alice@example.com'), (50, 'bad', 'garbled')"));
        SetTwoFactorServices(&m_Services);
        // The lambda reads m_tNow at each call, so a test moves time by adding to it.
        m_Director.Passcodes().SetClock([this] { return m_tNow; });
    }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture and must not outlive it.
        SetTwoFactorServices(nullptr);
        CServerDatabaseTest::TearDown();
    }

    CPasscodeMailServices m_Services;
    CLocalQvDirector m_Director;
    int64_t m_tNow = 1700000000;
};

TEST_F(PasscodeMailPg, TheMailGoesToTheRightAddressAndThePasscodeLivesItsHours)
{
    std::string sAddress;
    CApiError error;
    ASSERT_TRUE(m_Director.Request2FAPasscode(50, "admin", sAddress, error, true, 1)) << error.m_sText;
    EXPECT_EQ(sAddress, "admin@example.com");
    ASSERT_EQ(m_Services.m_Mails.size(), 1u);
    // A reference into the vector: the next mail sent may reallocate it, so it is read only before
    // the second request.
    const SPasscodeMail& mail = m_Services.m_Mails[0];
    EXPECT_EQ(mail.sAddress, "admin@example.com");
    EXPECT_EQ(mail.sSubject, "Qv-Client 2FA authorization code");
    // Bytes 0 to 5 taken modulo 62.
    EXPECT_EQ(mail.sBody, "Qv-Client 2FA authorization code.\n\nRequest user: admin\nAuthorization code: 012345");

    ASSERT_TRUE(m_Director.Request2FAPasscode(50, "alice", sAddress, error, false, 3)) << error.m_sText;
    EXPECT_EQ(sAddress, "alice@example.com");
    const std::string sMulti = PasscodeInMail(m_Services.m_Mails[1]);

    // A single use lives 2 hours, several uses 8 (the defaults).
    m_tNow += 2 * 3600 + 1;
    CApiError check;
    // The expiry second itself still accepts, hence the extra second. This check also removes the
    // expired entry, which is why the repeat below finds no match.
    EXPECT_FALSE(m_Director.Validate2FAPasscode(50, "admin", "012345", check, true, false));
    EXPECT_EQ(check.m_nNumber, kMailPasscodeExpired);
    EXPECT_FALSE(m_Director.Validate2FAPasscode(50, "admin", "012345", check, true, false));
    EXPECT_EQ(check.m_nNumber, kMailNoPasscodeForUser);
    // At 7201 seconds the passcode is inside its 28800; one of its three uses goes here. Six more
    // hours make 28801, and it expires with uses left.
    EXPECT_TRUE(m_Director.Validate2FAPasscode(50, "alice", sMulti, check, false, false)) << check.m_sText;
    m_tNow += 6 * 3600;
    EXPECT_FALSE(m_Director.Validate2FAPasscode(50, "alice", sMulti, check, false, false));
    EXPECT_EQ(check.m_nNumber, kMailPasscodeExpired);

    // Addresses that cannot be used: none for the user, or undecodable.
    for (const char* pszUser : {"nobody", "bad"}) {
        // A fresh error each round, so a number left by the previous user cannot satisfy the
        // check.
        CApiError refused;
        EXPECT_FALSE(m_Director.Request2FAPasscode(50, pszUser, sAddress, refused, false, 1)) << pszUser;
        EXPECT_NE(refused.m_nNumber, 0) << pszUser;
    }
    EXPECT_EQ(m_Services.m_Mails.size(), 2u);
}

TEST_F(PasscodeMailPg, AnOutstandingPasscodeIsDrawnAgainAndAFailedMailLeavesNothing)
{
    std::string sAddress;
    CApiError error;
    ASSERT_TRUE(m_Director.Request2FAPasscode(50, "admin", sAddress, error, true, 1));
    // The next draw repeats the outstanding "012345" first.
    for (unsigned char c : {0, 1, 2, 3, 4, 5})
        m_Services.m_Bytes.push_back(c);
    // The six queued bytes give "012345" again, which is refused as outstanding; the queue is then
    // empty and the redraw continues with the counter at 6.
    ASSERT_TRUE(m_Director.Request2FAPasscode(50, "admin", sAddress, error, true, 1));
    EXPECT_EQ(PasscodeInMail(m_Services.m_Mails[0]), "012345");
    EXPECT_NE(PasscodeInMail(m_Services.m_Mails[1]), "012345");
    EXPECT_EQ(m_Director.Passcodes().OutstandingCount(), 2u);

    m_Services.m_bFail = true;
    CApiError failed;
    EXPECT_FALSE(m_Director.Request2FAPasscode(50, "alice", sAddress, failed, false, 1));
    EXPECT_EQ(failed.m_nNumber, 111);
    // It still held the administrator's address from the request before, so the failed request
    // must have cleared it.
    EXPECT_TRUE(sAddress.empty());
    EXPECT_EQ(m_Director.Passcodes().OutstandingCount(), 2u);
    // A list stays even when its last passcode is gone, so this shows that none was ever created
    // for the client's users.
    EXPECT_FALSE(m_Director.Passcodes().HasList(50, CPasscodeStore::Addressee::kUser));
}

}  // namespace
