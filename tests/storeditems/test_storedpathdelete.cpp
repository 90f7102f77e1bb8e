// Deleting stored files, trees and account trees, the notice a deletion of
// bad stored data raises, and cutting the last component off a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storeditems/storeditemsfixture.h"
#include "system/notify/snmpmanager.h"
#include "system/stores/storedpathdelete.h"

namespace storedpathdelete_test {

using namespace storeditemstest;

// Checks path cutting on plain strings, then deletes stored files and trees with trap sending
// switched on. The deletion tests share a fixture that sets up the global SNMP manager before each
// test and puts it back afterwards. Each of them stores files with Put, calls a delete function
// and looks at three results: what is left on disk, the errors gathered in the holder, and the
// traps counted since the list was last cleared.
TEST(CutLastPathComponent, CutsTheComponentAndTheSeparatorsBeforeIt)
{
    const struct {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"a/b/c", "a/b"},   {"a/b/c/", "a/b"},   {"a/b/c//", "a/b"}, {"a//b", "a"},
        {"/abc", ""},       {"//abc/", ""},      {"abc", "abc"},     {"abc/", "abc/"},
        {"/", "/"},         {"", ""},            {"data/1/7/", "data/1"},
    };
    for (const auto& c : cases) {
        std::string s = c.pszIn;
        CutLastPathComponent(s);
        EXPECT_EQ(s, c.pszOut) << c.pszIn;
        // The char* form gets a buffer with text after its terminator, such as "a/b/c", a zero
        // byte and "tail", so a write past the end of the path would show up in the last four
        // bytes.
        std::string sBuffer = std::string(c.pszIn) + '\0' + "tail";
        CutLastPathComponent(sBuffer.data());
        EXPECT_EQ(std::string(sBuffer.c_str()), c.pszOut) << c.pszIn;
        EXPECT_EQ(sBuffer.substr(sBuffer.size() - 4), "tail");  // nothing beyond the text is touched
    }
    // A null pointer must simply be accepted; the test passes by returning from the call.
    CutLastPathComponent(static_cast<char*>(nullptr));
}

class StoredPathDelete : public CStoredItemsTest {
protected:
    void SetUp() override
    {
        CStoredItemsTest::SetUp();
        CQvSnmpManager::SSettings settings;
        // The same value as the m_nEvent that TrapsEight counts.
        settings.m_nMonitorMask = 0x80;
        settings.m_Destinations = {"192.0.2.1"};
        g_SnmpManager.SetSettings(settings);
        g_SnmpManager.ClearSentTraps();
        // A second further at each trap: each deletion's event sends its trap.
        g_SnmpManager.SetClock([nNow = int64_t{1700000000}]() mutable { return ++nNow; });
    }
    void TearDown() override
    {
        // The manager is global, so settings, recorded traps and the counting clock would
        // otherwise carry over into the next test.
        g_SnmpManager.SetSettings({});
        g_SnmpManager.ClearSentTraps();
        g_SnmpManager.SetClock(nullptr);
        CStoredItemsTest::TearDown();
    }
    bool Exists(const std::string& sLogical) const { return std::filesystem::exists(Physical(sLogical)); }
    // Counts the recorded traps that have both number "8" and event 0x80. The list keeps growing,
    // so the result is a running total since the last ClearSentTraps.
    size_t TrapsEight()
    {
        size_t n = 0;
        for (const auto& trap : g_SnmpManager.SentTraps())
            n += trap.m_sTrapNumber == "8" && trap.m_nEvent == 0x80 ? 1 : 0;
        return n;
    }
};

TEST_F(StoredPathDelete, FileOrTreeIsRemovedAndTheNoticeRaised)
{
    Put("data/1/7/3/2/1/1/5/9", Bytes(10, 1));
    Put("data/1/7/3/2/1/1/5/10", Bytes(10, 1));
    Put("data/1/7/3/2/1/1/6/1", Bytes(10, 1));
    CSimpleErrorHolder activity;

    EXPECT_TRUE(DeleteStoredPath("data/1/7/3/2/1/1/5/9", &activity));
    EXPECT_FALSE(Exists("data/1/7/3/2/1/1/5/9"));
    EXPECT_TRUE(Exists("data/1/7/3/2/1/1/5/10"));
    EXPECT_EQ(TrapsEight(), 1u);

    EXPECT_TRUE(DeleteStoredPath("data/1/7/3/2/1/1/5", nullptr));
    EXPECT_FALSE(Exists("data/1/7/3/2/1/1/5"));
    EXPECT_TRUE(Exists("data/1/7/3/2/1/1/6/1"));
    EXPECT_TRUE(activity.m_Errors.empty());

    // A path that is not there: the activity is told, the notice raised all the same.
    g_SnmpManager.ClearSentTraps();
    EXPECT_FALSE(DeleteStoredPath("data/1/7/3/2/1/1/5", &activity));
    ASSERT_EQ(activity.m_Errors.size(), 1u);
    EXPECT_EQ(activity.m_Errors[0].m_nNumber, 2) << activity.m_Errors[0].m_sText;
    EXPECT_NE(activity.m_Errors[0].m_sText.find("data/1/7/3/2/1/1/5"), std::string::npos);
    EXPECT_FALSE(DeleteStoredPath("data/1/7/3/2/1/1/5", nullptr));
    // The count restarted at zero above, so these two are the failed deletions, one with a holder
    // and one without.
    EXPECT_EQ(TrapsEight(), 2u);
}

TEST_F(StoredPathDelete, StoredFileAndAccountTreeAreRemoved)
{
    Put("data/1/7/3/2/1/1/5/9", Bytes(10, 1));
    Put("data/1/7/acc/1/1/500", Bytes(10, 1));
    Put("data/1/8/3/1", Bytes(10, 1));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(DeleteStoredFile("data/1/7/3/2/1/1/5/9", &holder));
    EXPECT_FALSE(Exists("data/1/7/3/2/1/1/5/9"));
    // A missing file counts as success here, whereas DeleteStoredPath returns false for a missing
    // path. Neither call raises a trap, as the next check shows.
    EXPECT_TRUE(DeleteStoredFile("data/1/7/3/2/1/1/5/9", &holder));  // already gone
    EXPECT_EQ(TrapsEight(), 0u);

    // Account 7 has files in two branches, below data/1/7/3 and data/1/7/acc. Both must go with
    // data/1/7, while account 8 beside it stays.
    EXPECT_TRUE(RemoveAccountTree(7, &holder));
    EXPECT_FALSE(Exists("data/1/7"));
    EXPECT_TRUE(Exists("data/1/8/3/1"));
    EXPECT_TRUE(holder.m_Errors.empty());

    // Without an account the path would be the storage root: refused.
    EXPECT_FALSE(RemoveAccountTree(0, &holder));
    // The holder was still empty after the removal of account 7, so this one error comes from the
    // refusal.
    EXPECT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_TRUE(Exists("data/1/8/3/1"));
}

}  // namespace storedpathdelete_test
