// An operator's archiving selection handed to an archiving activity
// (QueueZekArchiveSelection) over a browse view made in memory: paths the
// view lacks are recorded on the activity and the others follow; without
// an archiving link the first present entry's hand-over fails and ends the
// queueing; nothing selected, or nothing found, only closes the input.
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

    // The activity has no link: a present path cannot be handed over.
    struct Case {
        const char* pszWhat;
        std::vector<ZekArchiveSelection> selection;
        bool bOk;
        std::vector<std::string> recordedPaths;   // one "not found" each
    };
    const Case cases[] = {
        {"nothing selected", {}, true, {}},
        {"only missing paths", {{"C:\\nope", kZekSelectAsHeld}, {"D:\\", 5}}, true, {"C:\\nope", "D:\\"}},
        {"a missing path, then a present one that cannot be handed over",
         {{"C:\\nope", kZekSelectDirectory}, {"C:\\data", 12}, {"C:\\gone", kZekSelectAsHeld}},
         false,
         {"C:\\nope"}},
    };
    for (const Case& c : cases) {
        CRecordingArchiving activity;
        CApiError error;
        EXPECT_EQ(QueueZekArchiveSelection(activity, root, c.selection, error), c.bOk) << c.pszWhat;
        if (!c.bOk) {
            EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << c.pszWhat << ": " << error.m_sText;
            // The directory id and the entry.
            EXPECT_NE(error.m_sText.find("17"), std::string::npos) << error.m_sText;
            EXPECT_NE(error.m_sText.find("12"), std::string::npos) << error.m_sText;
        }
        ASSERT_EQ(activity.m_Recorded.size(), c.recordedPaths.size()) << c.pszWhat;
        for (size_t i = 0; i < c.recordedPaths.size(); ++i)
            EXPECT_NE(activity.m_Recorded[i].find(c.recordedPaths[i]), std::string::npos)
                << c.pszWhat << ": " << activity.m_Recorded[i];
    }
}

}  // namespace zekarchiveselection
