// The key trials per operator on a clock of the test's: the limit within
// the window, the seconds the refusal names, the window sliding on, each
// operator counted alone, and a clock set back.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/operator/filerestore/keyattempts.h"

namespace keyattempts_test {
namespace {

int64_t g_nNow = 0;
int64_t TestClock()
{
    return g_nNow;
}

class KeyTrials : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nNow = 1000000;
        SetKeyTrialClock(&TestClock);
        ClearKeyTrials();
    }
    void TearDown() override
    {
        SetKeyTrialClock(nullptr);
        ClearKeyTrials();
    }
    static bool Take(const char* pszOperator, CApiError* pError = nullptr)
    {
        CApiError error;
        const bool bTaken = TakeKeyTrial(pszOperator, error);
        if (pError != nullptr)
            *pError = error;
        EXPECT_EQ(bTaken, error.m_nNumber == 0);
        return bTaken;
    }
};

} // namespace

TEST_F(KeyTrials, TheLimitHoldsWithinTheWindowPerOperatorAndTheWindowSlides)
{
    for (int n = 0; n < kKeyTrialLimit; ++n) {
        EXPECT_TRUE(Take("anna")) << n;
        g_nNow += 1;
    }
    // 30 trials in the last 30 seconds: the next waits until the first is
    // a window old.
    CApiError refused;
    EXPECT_FALSE(Take("anna", &refused));
    EXPECT_EQ(refused.m_nNumber, KeyNumber("QVERR_OPER_KEY_TRIALS_LIMITED"));
    EXPECT_NE(refused.m_sText.find("anna"), std::string::npos) << refused.m_sText;
    EXPECT_NE(refused.m_sText.find(std::to_string(kKeyTrialWindowSeconds - kKeyTrialLimit)), std::string::npos)
        << refused.m_sText;
    // Another operator has his own count.
    EXPECT_TRUE(Take("bert"));
    // A refused trial is not counted: once the first trial is a window old,
    // exactly one more is taken.
    g_nNow = 1000000 + kKeyTrialWindowSeconds;
    EXPECT_TRUE(Take("anna"));
    EXPECT_FALSE(Take("anna"));
    g_nNow += kKeyTrialWindowSeconds;
    for (int n = 0; n < kKeyTrialLimit; ++n)
        EXPECT_TRUE(Take("anna")) << n;
    EXPECT_FALSE(Take("anna"));
}

TEST_F(KeyTrials, AClockSetBackDropsTrialsFromTheFuture)
{
    for (int n = 0; n < kKeyTrialLimit; ++n)
        EXPECT_TRUE(Take("anna"));
    EXPECT_FALSE(Take("anna"));
    g_nNow -= 3600;
    EXPECT_TRUE(Take("anna"));
}

} // namespace keyattempts_test
