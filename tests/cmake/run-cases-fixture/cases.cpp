// Cases for the check of run_cases.sh (check_run_cases.cmake): one passes,
// one fails an assertion, one aborts the process, and two pass alone but
// not in one process (the second, after the first, makes the process fail
// at its exit, as a leak found at the exit would).
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

bool g_bFirstRan = false;

}  // namespace

TEST(Fixture, Passes)
{
    EXPECT_EQ(2, 1 + 1);
}

TEST(Fixture, FailsAnAssertion)
{
    EXPECT_EQ(1, 2) << "the expected failure";
}

TEST(Fixture, Aborts)
{
    std::abort();
}

TEST(Fixture, PassesAfterTheCrash)
{
    EXPECT_TRUE(true);
}

TEST(Together, First)
{
    g_bFirstRan = true;
}

TEST(Together, Second)
{
    if (g_bFirstRan)
        std::atexit([] { _exit(3); });
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
