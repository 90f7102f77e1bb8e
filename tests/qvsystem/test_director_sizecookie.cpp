// The director's size cookies with the server's coder (the stored-secret
// form under a key of the test's own): issued from the size list, read back,
// and checked at and around the 30 % fall, for unknown sets, short and
// unreadable cookies; asked of the local director itself and through an
// in-process leaf joined to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "api/encryptedvalue.h"
#include "common/directorleaf.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "qvsystem/app/sizecookiecoder.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/sizecookie.h"

namespace {

class SizeCookie : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Under.Ready());
        unsigned char key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 1);
        CEncryptedValue::SetStoredSecretsKey(key);
        m_pPrevious = SetSizeCookieCoder(&g_ServerSizeCookieCoder);
    }
    void TearDown() override
    {
        SetSizeCookieCoder(m_pPrevious);
        CEncryptedValue::ClearStoredSecretsKey();
    }

    void SetStored(int64_t nSetId, int64_t nStored)
    {
        m_Director.SetBackupSize(5, nSetId, nStored, 0, __FILE__, __LINE__);
    }
    // A cookie as issued at the time for the stored size.
    static std::string CookieOf(int64_t nTime, int64_t nStored)
    {
        unsigned char bytes[12];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(nTime) >> (8 * i));
        for (int i = 0; i < 8; ++i)
            bytes[4 + i] = static_cast<unsigned char>(static_cast<uint64_t>(nStored) >> (8 * i));
        std::string sCookie;
        CApiError error;
        EXPECT_TRUE(g_ServerSizeCookieCoder.Encode(bytes, sizeof bytes, sCookie, error)) << error.m_sText;
        return sCookie;
    }

    // Local: the director itself; Leaf: through an in-process leaf.
    CDirectorUnderTest m_Under{GetParam()};
    CQvDirector& m_Director = m_Under.Caller();
    ISizeCookieCoder* m_pPrevious = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Callers, SizeCookie, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

TEST_P(SizeCookie, IssuedCookieHoldsTheTimeAndStoredSizeLeastSignificantByteFirst)
{
    SetStored(1, 0x0102030405LL);
    std::string sCookie = "old";
    CApiError error;
    ASSERT_TRUE(m_Director.GetSizeCookie(5, 1, sCookie, error)) << error.m_sText;
    EXPECT_EQ(sCookie.rfind("aes-256-cbc$", 0), 0u) << sCookie;
    unsigned char bytes[16] = {};
    size_t nLength = sizeof bytes;
    ASSERT_TRUE(g_ServerSizeCookieCoder.Decode(sCookie, bytes, nLength, error));
    ASSERT_EQ(nLength, 12u);
    const uint32_t nTime = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    EXPECT_NEAR(static_cast<double>(nTime), static_cast<double>(static_cast<uint32_t>(m_Director.getCurrentTime())), 5);
    const unsigned char size[8] = {0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0};
    EXPECT_EQ(0, memcmp(bytes + 4, size, 8));

    // The cookie passes while the size holds.
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 1, sCookie, error));

    // A set the list does not know gets no cookie, and no error.
    ASSERT_TRUE(m_Director.GetSizeCookie(5, 2, sCookie, error));
    EXPECT_TRUE(sCookie.empty());

    // The list remembers the time and size of the cookie it issued.
    BackupSize list;
    list.SetBackupSize(5, 3, 777, 0, __FILE__, __LINE__);
    ASSERT_TRUE(IssueBackupSizeCookie(list, 5, 3, 1234, sCookie, error));
    EXPECT_EQ(list.GetCookie(5, 3), std::make_pair(int64_t{1234}, int64_t{777}));
    EXPECT_EQ(list.GetCookie(5, 4), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST_P(SizeCookie, CheckRefusesAFallOfMoreThan30Percent)
{
    struct Case {
        const char* pszCase;
        int64_t nRecorded;    // -1: the set is not in the list
        int64_t nCookie;
        bool bPasses;
    };
    const Case cases[] = {
        {"unchanged", 1000, 1000, true},
        {"grown", 5000, 1000, true},
        {"fallen by exactly 30 %", 700, 1000, true},
        {"fallen by a byte more", 699, 1000, false},
        {"fallen to nothing", 0, 1000, false},
        {"an empty set's cookie", 0, 0, true},
        {"huge sizes do not overflow", INT64_MAX / 2, INT64_MAX, false},
        {"unknown set, cookie of 1 GiB", -1, int64_t{1} << 30, true},
        {"unknown set, cookie above 1 GiB", -1, (int64_t{1} << 30) + 1, false},
    };
    int64_t nSetId = 10;
    for (const Case& c : cases) {
        ++nSetId;
        if (c.nRecorded >= 0)
            SetStored(nSetId, c.nRecorded);
        CApiError error;
        error.m_nNumber = 99;   // a pass clears what was there
        const bool bPassed = m_Director.CheckSizeCookie(5, nSetId, CookieOf(1700000000, c.nCookie), error);
        EXPECT_EQ(bPassed, c.bPasses) << c.pszCase;
        if (c.bPasses) {
            EXPECT_EQ(error.m_nNumber, 0) << c.pszCase;
        } else {
            EXPECT_EQ(error.m_nNumber, TranslateKey("RODOZIRIZ_BSET_NOT_SYNC_ERR").m_nNumber) << c.pszCase;
            EXPECT_EQ(error.m_nType, 0x301) << c.pszCase;
            EXPECT_NE(error.m_sText.find("SYNC Size"), std::string::npos) << error.m_sText;
        }
    }
}

// A set found out of step stays so, whatever old cookie comes and however
// its size moves back, until the client holds a new cookie of it; another
// set, and an unreadable cookie, mark nothing.
TEST_P(SizeCookie, AFallMarksTheSetOutOfStepUntilANewCookieIsIssued)
{
    SetStored(1, 1000);
    SetStored(2, 1000);
    const std::string sOld = CookieOf(1700000000, 1000);
    CApiError error;
    ASSERT_TRUE(m_Director.CheckSizeCookie(5, 1, sOld, error)) << error.m_sText;
    EXPECT_FALSE(m_Director.CheckSizeCookie(5, 2, "aes-256-cbc$ABCD", error));
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 2, sOld, error)) << "an unreadable cookie marks nothing";

    SetStored(1, 600);
    EXPECT_FALSE(m_Director.CheckSizeCookie(5, 1, sOld, error));
    // The size back, or a cookie of a smaller size: still out of step.
    SetStored(1, 1000);
    for (int64_t nCookie : {int64_t{1000}, int64_t{600}, int64_t{0}}) {
        error.Clear();
        EXPECT_FALSE(m_Director.CheckSizeCookie(5, 1, CookieOf(1700000000, nCookie), error)) << nCookie;
        EXPECT_EQ(error.m_nNumber, TranslateKey("RODOZIRIZ_BSET_NOT_SYNC_ERR").m_nNumber) << nCookie;
    }
    // A short cookie tells nothing and passes; the other set is in step.
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 1, "", error));
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 2, sOld, error)) << error.m_sText;

    // The client gets a new cookie: the set is in step again, for it and
    // for the old one that the size bears out.
    std::string sNew;
    ASSERT_TRUE(m_Director.GetSizeCookie(5, 1, sNew, error)) << error.m_sText;
    ASSERT_FALSE(sNew.empty());
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 1, sNew, error)) << error.m_sText;
    EXPECT_TRUE(m_Director.CheckSizeCookie(5, 1, sOld, error)) << error.m_sText;

    // Only a set the list holds takes the mark.
    BackupSize list;
    list.SetBackupSize(5, 1, 1000, 0, __FILE__, __LINE__);
    list.MarkOutOfStep(5, 1);
    list.MarkOutOfStep(5, 9);
    EXPECT_TRUE(list.IsOutOfStep(5, 1));
    EXPECT_FALSE(list.IsOutOfStep(5, 9)) << "a set without a record";
}

TEST_P(SizeCookie, ShortCookiesPassAndUnreadableOnesDoNot)
{
    SetStored(1, 1000);
    struct Case {
        const char* pszCase;
        std::string sCookie;
        bool bPasses;
    };
    const std::string sGood = CookieOf(1, 1000);
    std::string sTampered = sGood;
    sTampered[sTampered.size() - 1] = sTampered.back() == '0' ? '1' : '0';
    const Case cases[] = {
        {"none", "", true},
        {"15 characters", "aes-256-cbc$ABC", true},
        {"16 characters of no cookie", "aes-256-cbc$ABCD", false},
        {"not the stored-secret form", std::string(40, 'A'), false},
        {"last digit changed", sTampered, false},
        {"two digits appended", CookieOf(1, 1000) + "00", false},
        {"the cookie", sGood, true},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_EQ(m_Director.CheckSizeCookie(5, 1, c.sCookie, error), c.bPasses) << c.pszCase;
    }

    // Without a coder a cookie cannot be read, nor issued.
    SetSizeCookieCoder(nullptr);
    CApiError error;
    EXPECT_FALSE(m_Director.CheckSizeCookie(5, 1, sGood, error));
    std::string sCookie;
    EXPECT_TRUE(m_Director.GetSizeCookie(5, 1, sCookie, error));
    EXPECT_TRUE(sCookie.empty());
}

}  // namespace
