// An operator's archiving selection handed to an archiving activity
// (QueueZekArchiveSelection) over a browse view made in memory: paths the
// view lacks are recorded on the activity and the others follow; without
// an archiving link the first present entry's hand-over fails and ends the
// queueing; nothing selected, or nothing found, waits for the job, which
// cannot complete before its body exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/archiving/zekarchivingactivity.h"
#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "system/browse/dirview.h"

namespace zekarchiveselection {
namespace {

// The activity with its recorded errors kept here, not logged.
class CRecordingArchiving : public CZekArchivingActivity {
public:
    CRecordingArchiving() : CZekArchivingActivity(1, 2, 3, "label", 0x30000, "dataop") {}
    void AddError(const CApiError& error) override { m_Recorded.push_back(error.m_sText); }
    std::vector<std::string> m_Recorded;
};

}  // namespace

TEST(ZekArchiveSelection, MissingPathsAreRecordedAndTheFirstFailedHandOverEndsTheQueue)
{
    CBSDirView root;
    CBSDirView* pData = CBSDirView::FindOrCreatePath(&root, "C:\\data", true);
    ASSERT_NE(pData, nullptr);
    pData->m_nApplicationId = 4;
    pData->m_nEntryId = 17;
    ASSERT_NE(CBSDirView::FindOrCreatePath(&root, "C:\\other", true), nullptr);

    // Until the job's body exists neither a hand-over nor the wait for the
    // job succeeds: every selection ends with the link's error, after the
    // missing paths before the first hand-over are recorded.
    struct Case {
        const char* pszWhat;
        std::vector<ZekArchiveSelection> selection;
        std::vector<std::string> recordedPaths;   // one "not found" each
    };
    const Case cases[] = {
        {"nothing selected", {}, {}},
        {"only missing paths", {{"C:\\nope", kZekSelectAsHeld}, {"D:\\", 5}}, {"C:\\nope", "D:\\"}},
        {"a missing path, then a present one that cannot be handed over",
         {{"C:\\nope", kZekSelectDirectory}, {"C:\\data", 12}, {"C:\\gone", kZekSelectAsHeld}},
         {"C:\\nope"}},
    };
    for (const Case& c : cases) {
        CRecordingArchiving activity;
        CApiError error;
        EXPECT_FALSE(QueueZekArchiveSelection(activity, root, c.selection, error)) << c.pszWhat;
        EXPECT_TRUE(HasKey(error, "QVERR_ZEK_LINK_NOT_AVAILABLE")) << c.pszWhat << ": " << error.m_sText;
        ASSERT_EQ(activity.m_Recorded.size(), c.recordedPaths.size()) << c.pszWhat;
        for (size_t i = 0; i < c.recordedPaths.size(); ++i)
            EXPECT_NE(activity.m_Recorded[i].find(c.recordedPaths[i]), std::string::npos)
                << c.pszWhat << ": " << activity.m_Recorded[i];
    }
}

}  // namespace zekarchiveselection
