// The main loop's choice per queue and pass: spill above 1000 tasks, reload
// at 199 or fewer in portions growing by 1000 up to 11000, and after
// reloads leave a long queue alone for as many passes as the count stood at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/library/queuewatch.h"

namespace {

// The steps of a sequence of passes as text: "-" nothing, "S" spill, "R<n>"
// reload of n tasks.
std::string Steps(const std::vector<size_t>& lengths)
{
    CQueueWatch watch;
    std::string sSteps;
    for (size_t nLength : lengths) {
        const CQueueWatch::Step step = watch.Pass(nLength);
        if (!sSteps.empty())
            sSteps += " ";
        switch (step.action) {
        case CQueueWatch::Action::None:
            sSteps += "-";
            break;
        case CQueueWatch::Action::Spill:
            sSteps += "S";
            break;
        case CQueueWatch::Action::Reload:
            sSteps += "R" + std::to_string(step.nReload);
            break;
        }
    }
    return sSteps;
}

TEST(QueueWatch, PassesByQueueLength)
{
    struct Case {
        const char* pszWhat;
        std::vector<size_t> lengths;
        const char* pszSteps;
    } cases[] = {
        {"1000 tasks stay, 1001 are spilled", {1000, 1001}, "- S"},
        {"200 to 1000 do nothing", {200, 500, 1000}, "- - -"},
        {"a spilled queue spills again when long", {1001, 5000}, "S S"},
        {"short queues reload growing portions", {0, 0, 199, 0}, "R1000 R2000 R3000 R4000"},
        {"the portion stops at 11000",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "R1000 R2000 R3000 R4000 R5000 R6000 R7000 R8000 R9000 R10000 R11000 R11000 R11000"},
        {"after reloads a long queue waits as many passes as the count", {0, 0, 1500, 1500, 1500}, "R1000 R2000 - - S"},
        {"a middle length resets the count", {0, 0, 300, 1500}, "R1000 R2000 - S"},
        {"a pass held back lowers the count", {0, 0, 0, 2000, 0}, "R1000 R2000 R3000 - R3000"},
        {"after a spill reloads start at 1000", {1001, 0, 0}, "S R1000 R2000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Steps(c.lengths), c.pszSteps) << c.pszWhat;
}

} // namespace
