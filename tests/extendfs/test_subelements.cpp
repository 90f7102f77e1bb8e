// The walker of the stored tree and the id iterators of every level of the
// layout: what each kind reports, passes over and removes, the repairing
// walks and the path limit, on real locations in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extendfs/iditerator.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathbrowser.h"
#include "extendfs/pathmanager.h"
#include "extfsfixture.h"

namespace {

// A path manager over locations 1 and 2 (1 the default) whose deleter
// records what it is asked to remove and removes nothing.
class SubElementsTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2});
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {1, 2})
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_PathManager.GetExtendFS()->SetStorageLocations(pDefault, vList);
        m_PathManager.SetStoredPathDeleter([this](const std::string& sPath, CApiErrorHolder* pHolder) {
            m_vDeleted.push_back(sPath);
            m_vDeleteHolders.push_back(pHolder);
            return m_bDeleteSucceeds;
        });
    }

    // "id" or "id/generation" of every entry, sorted.
    static std::vector<std::string> Walk(extendfs::CIDIterator& it)
    {
        std::vector<std::string> found;
        int64_t nId = 0;
        int64_t nGeneration = 0;
        while (it.Next(&nId, &nGeneration))
            found.push_back(nGeneration == 0 ? std::to_string(nId)
                                             : std::to_string(nId) + "/" + std::to_string(nGeneration));
        EXPECT_FALSE(it.Next(&nId, &nGeneration));
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<std::string> Deleted()
    {
        std::vector<std::string> v = m_vDeleted;
        std::sort(v.begin(), v.end());
        return v;
    }

    CPathManager m_PathManager;
    std::vector<std::string> m_vDeleted;
    std::vector<CApiErrorHolder*> m_vDeleteHolders;
    bool m_bDeleteSucceeds = true;
};

const std::string kSet = "data/1/5/12/3";
const std::string kApp = kSet + "/1";
const std::string kDir = kApp + "/1/9";

struct KindCase {
    const char* pszWhat;
    int64_t ids[6];  // account, client, set, application, directory, file filter
    std::vector<std::string> vReported;
    std::vector<std::string> vRemoved;  // logical paths
};

TEST_F(SubElementsTest, EachKindReportsItsIdsPassesOverItsOwnFilesAndRemovesStrayNames)
{
    // Data folder: bucket 1 with account 5, the public library, a bucket of
    // another shape.
    PutDir(1, "data/pub/1/11");
    PutDir(1, "data/x1/99");
    PutFile(1, "data/1/_stray", "x");
    // Account and client levels: their own files are never removed.
    PutFile(1, "data/1/5/_cust.ini", "x");
    PutDir(1, "data/1/5/acc");
    PutFile(1, "data/1/5/12/_client.ini", "x");
    PutDir(1, "data/1/5/12/4");
    // Set level.
    for (const char* pszName : {"_dirdesc", ":dirdesc", "_dir_store", "_id_cache", "_file_store", "notes.txt"})
        PutFile(1, kSet + "/" + pszName, "x");
    PutDir(2, kSet + "/2");
    PutLink(1, kSet + "/2", 2);
    // Application level: the bucket folders, a bucket-level name that is
    // not all digits (neither reported nor removed), stray names inside a
    // bucket.
    PutFile(1, kApp + "/_dirdesc", "x");
    PutDir(1, kApp + "/7.1/8");
    PutDir(1, kApp + "/2/16384");
    for (const char* pszName : {"_dirdesc", ":dirdesc", "_zek_timepush", "tmp"})
        PutFile(1, kApp + "/1/" + pszName, "x");
    // Directory level: generations, the directory's own files and names of
    // no stored generation (a minus inside); names of the numeric shape that
    // name no generation (a point or minus at the end, numbers too large for
    // 64 bits) stay.
    for (const char* pszName : {"12.3", "12.-4", "15", "_file_store", "_zek_timepush", "_dirdesc", ":dirdesc",
                                "abc", "12.3-4", "7.", "7.-", "_id_cache", "99999999999999999999",
                                "1.99999999999999999999"})
        PutFile(1, kDir + "/" + pszName, "x");

    const KindCase cases[] = {
        {"data folder", {0, 0, 0, 0, 0, 0}, {"5"}, {}},
        {"account", {5, 0, 0, 0, 0, 0}, {"12"}, {}},
        {"client", {5, 12, 0, 0, 0, 0}, {"3", "4"}, {}},
        {"set", {5, 12, 3, 0, 0, 0}, {"1", "2"}, {kSet + "/_file_store", kSet + "/notes.txt"}},
        {"application", {5, 12, 3, 1, 0, 0}, {"16384", "9"}, {kApp + "/1/_zek_timepush", kApp + "/1/tmp"}},
        {"directory",
         {5, 12, 3, 1, 9, 0},
         {"12/-4", "12/3", "15"},
         {kDir + "/12.3-4", kDir + "/_id_cache", kDir + "/abc"}},
        {"generations of file 12",
         {5, 12, 3, 1, 9, 12},
         {"12/-4", "12/3"},
         {kDir + "/12.3-4", kDir + "/_id_cache", kDir + "/abc"}},
    };
    COverrideSettings settings;
    settings.SetLong(configid::kTrashRemovedFiles, 0);
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        m_vDeleted.clear();
        CSimpleErrorHolder holder;
        auto it =
            m_PathManager.NewDirectoryIterator(&holder, c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4], c.ids[5]);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(Walk(*it), c.vReported);
        EXPECT_EQ(Deleted(), c.vRemoved);
        // One report per removal, each a warning naming the entry.
        ASSERT_EQ(holder.m_Errors.size(), c.vRemoved.size());
        for (const CApiError& error : holder.m_Errors) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_FILENAME_DELETED"));
            EXPECT_EQ(error.m_nType, 0x201);
            EXPECT_TRUE(std::any_of(c.vRemoved.begin(), c.vRemoved.end(), [&](const std::string& s) {
                return error.m_sText.find(s) != std::string::npos;
            })) << error.m_sText;
        }
        for (CApiErrorHolder* pHolder : m_vDeleteHolders)
            EXPECT_EQ(pHolder, &holder);
        m_vDeleteHolders.clear();
    }
}

TEST_F(SubElementsTest, RemovalIsReportedOnlyWhenDoneAndNamesTheTrashWhenConfigured)
{
    PutFile(1, kDir + "/abc", "x");
    PutFile(1, kDir + "/4.1", "x");
    {
        m_bDeleteSucceeds = false;
        CSimpleErrorHolder holder;
        auto it = m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3, 1, 9);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(Walk(*it), (std::vector<std::string>{"4/1"}));
        EXPECT_EQ(Deleted(), (std::vector<std::string>{kDir + "/abc"}));
        EXPECT_TRUE(holder.m_Errors.empty());  // the deleter reports its own failure
    }
    {
        m_bDeleteSucceeds = true;
        COverrideSettings settings;
        settings.SetLong(configid::kTrashRemovedFiles, 1);
        CSimpleErrorHolder holder;
        auto it = m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3, 1, 9);
        ASSERT_NE(it, nullptr);
        Walk(*it);
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        EXPECT_EQ(holder.m_Errors[0].m_nNumber, KeyNumber("QVERR_INVALID_FILENAME_MOVE_TO_TRASH"));
    }
    {
        // Without an installed deleter nothing is removed or reported.
        m_vDeleted.clear();
        m_PathManager.SetStoredPathDeleter({});
        CSimpleErrorHolder holder;
        auto it = m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3, 1, 9);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(Walk(*it), (std::vector<std::string>{"4/1"}));
        EXPECT_TRUE(m_vDeleted.empty());
        EXPECT_TRUE(holder.m_Errors.empty());
    }
}

TEST_F(SubElementsTest, LibraryFolderIteratorNeverRemoves)
{
    PutFile(1, "data/1/5/12/cln/1/11/100", "x");
    PutFile(1, "data/1/5/12/cln/1/11/tmp.txt", "x");
    PutFile(1, "data/1/5/12/cln/stray", "x");
    CSimpleErrorHolder holder;
    auto it = m_PathManager.NewSubElementsIterator(&holder, 5, 12);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(Walk(*it), (std::vector<std::string>{"100"}));
    EXPECT_TRUE(m_vDeleted.empty());
    EXPECT_TRUE(holder.m_Errors.empty());
}

TEST_F(SubElementsTest, FileFilterNeedsTheWholeDirectory)
{
    PutFile(1, kSet + "/_dir_store", "x");
    CSimpleErrorHolder holder;
    // A filter on the set level would take "_dir_store" for a stray name.
    EXPECT_EQ(m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3, 0, 0, 12), nullptr);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, EINVAL);
    EXPECT_EQ(m_PathManager.NewRepairDirectoryIterator(&holder, nullptr, nullptr, 5, 12, 3, 0, 0, 12), nullptr);
    EXPECT_TRUE(m_vDeleted.empty());
}

TEST_F(SubElementsTest, IdsAfterAMissingOneAreNotLookedAt)
{
    PutDir(1, "data/1/5/12");
    PutDir(1, "data/1/5/3");
    CSimpleErrorHolder holder;
    // Client 0 ends the ids: the account's clients are listed, set 3 is not
    // taken for a client.
    auto it = m_PathManager.NewDirectoryIterator(&holder, 5, 0, 3);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(Walk(*it), (std::vector<std::string>{"12", "3"}));
    EXPECT_TRUE(m_vDeleted.empty());
}

TEST_F(SubElementsTest, LocationIsTheListedDirectorysAndNoNameIsGiven)
{
    // Set 3 on location 1 holds application 2, which lies on location 2
    // behind a link.
    PutDir(1, kSet);
    PutDir(2, kSet + "/2/1/6");
    PutLink(1, kSet + "/2", 2);
    CSimpleErrorHolder holder;
    auto applications = m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3);
    ASSERT_NE(applications, nullptr);
    EXPECT_EQ(applications->GetCurrentLocation(), nullptr);
    int64_t nId = 0;
    ASSERT_TRUE(applications->Next(&nId, nullptr));
    EXPECT_EQ(nId, 2);
    ASSERT_NE(applications->GetCurrentLocation(), nullptr);
    EXPECT_EQ(applications->GetCurrentLocation()->GetId(), 1);
    EXPECT_EQ(applications->GetCurrentName(false), nullptr);
    EXPECT_EQ(applications->GetCurrentName(true), nullptr);
    EXPECT_FALSE(applications->Next(&nId, nullptr));
    EXPECT_EQ(applications->GetCurrentLocation(), nullptr);

    // The directories of application 2 are listed on location 2, where the
    // link leads.
    auto directories = m_PathManager.NewDirectoryIterator(&holder, 5, 12, 3, 2);
    ASSERT_NE(directories, nullptr);
    ASSERT_TRUE(directories->Next(&nId, nullptr));
    EXPECT_EQ(nId, 6);
    ASSERT_NE(directories->GetCurrentLocation(), nullptr);
    EXPECT_EQ(directories->GetCurrentLocation()->GetId(), 2);
    EXPECT_TRUE(holder.m_Errors.empty());
}

TEST_F(SubElementsTest, RepairWalksMendLinksAndReportOnlyWhatTheyCouldNotRead)
{
    // Set 9 lies on location 2 without the link its client folder needs.
    PutDir(1, "data/1/5/12/3");
    PutDir(2, "data/1/5/12/9");
    CSimpleErrorHolder holder;
    auto plain = m_PathManager.NewDirectoryIterator(&holder, 5, 12);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Walk(*plain), (std::vector<std::string>{"3"}));

    CApiError listError;
    auto repair = m_PathManager.NewRepairDirectoryIterator(&holder, nullptr, &listError, 5, 12);
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(Walk(*repair), (std::vector<std::string>{"3", "9"}));
    EXPECT_TRUE(Exists(OnLocation(1, "data/1/5/12/9.lnk")));

    // A folder that cannot be listed: the plain factory gives nothing and
    // says why.
    holder.m_Errors.clear();
    EXPECT_EQ(m_PathManager.NewDirectoryIterator(&holder, 8, 1), nullptr);
    EXPECT_EQ(holder.m_Errors.size(), 1u);

    // The library walk of the rescan: a library folder that does not exist
    // is an empty walk without a report; library files behind a missing
    // link are found and the link mended; a bucket that cannot be listed
    // is reported and the rest still walked.
    holder.m_Errors.clear();
    auto missing = m_PathManager.NewRepairSubElementsIterator(&holder, 8, 1);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(Walk(*missing).empty());
    EXPECT_TRUE(holder.m_Errors.empty());

    PutFile(1, "data/1/5/12/cln/1/11/100", "x");
    PutFile(2, "data/1/5/12/cln/2/41/40000", "x");
    PutFile(1, "data/1/5/12/cln/3", "not a bucket");
    PutFile(1, "data/1/5/12/cln/1/11/tmp.txt", "x");
    auto library = m_PathManager.NewRepairSubElementsIterator(&holder, 5, 12);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Walk(*library), (std::vector<std::string>{"100", "40000"}));
    EXPECT_TRUE(Exists(OnLocation(1, "data/1/5/12/cln/2.lnk")));
    EXPECT_TRUE(Exists(OnLocation(1, "data/1/5/12/cln/1/11/tmp.txt")));
    EXPECT_TRUE(m_vDeleted.empty());
    std::vector<std::string> failed;
    for (const CApiError& error : holder.m_Errors)
        if (error.m_nType >= 0x300)
            failed.push_back(error.m_sText);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("cln/3"), std::string::npos) << failed[0];
}

TEST_F(SubElementsTest, KeepingListingsReportStrayNamesAndTellAbsenceFromFailure)
{
    // Set 9 behind no link (the repairing listing mends it), a stray
    // name at the set level and in a directory.
    PutDir(1, "data/1/5/12/3");
    PutDir(2, "data/1/5/12/9");
    PutFile(1, "data/1/5/12/notes.txt", "x");
    PutFile(1, kDir + "/12.3", "x");
    PutFile(1, kDir + "/tmp", "x");
    PutFile(1, "data/1/5/13", "not a folder");
    struct Case {
        const char* pszWhat;
        bool bRepair;
        int64_t ids[5];
        std::vector<std::string> vFound;
        std::string sStray;
    };
    const Case cases[] = {
        {"plain, client level", false, {5, 12, 0, 0, 0}, {"3"}, ""},
        {"repair, client level", true, {5, 12, 0, 0, 0}, {"3", "9"}, ""},
        {"plain, directory", false, {5, 12, 3, 1, 9}, {"12/3"}, kDir + "/tmp"},
        {"repair, directory", true, {5, 12, 3, 1, 9}, {"12/3"}, kDir + "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CSimpleErrorHolder holder;
        CApiError listError;
        extendfs::CLinkTargetSet targets;
        auto it = c.bRepair ? m_PathManager.NewRepairDirectoryIterator(&holder, &targets, &listError, c.ids[0],
                                                                       c.ids[1], c.ids[2], c.ids[3], c.ids[4])
                            : m_PathManager.NewListingIterator(&holder, &listError, c.ids[0], c.ids[1], c.ids[2],
                                                               c.ids[3], c.ids[4]);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(Walk(*it), c.vFound);
        EXPECT_TRUE(m_vDeleted.empty());
        // The link repair reports what it mended; the stray names are
        // reported and stay.
        std::vector<CApiError> skipped;
        for (const CApiError& error : holder.m_Errors)
            if (error.m_nNumber == KeyNumber("QVERR_STORED_NAME_SKIPPED"))
                skipped.push_back(error);
            else if (!c.bRepair)
                ADD_FAILURE() << error.m_sText;
        if (c.sStray.empty()) {
            EXPECT_TRUE(skipped.empty());
        } else {
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0].m_nType, 0x201);
            EXPECT_NE(skipped[0].m_sText.find(c.sStray), std::string::npos) << skipped[0].m_sText;
            EXPECT_TRUE(Exists(OnLocation(1, c.sStray)));
        }
    }
    EXPECT_TRUE(Exists(OnLocation(1, "data/1/5/12/notes.txt")));

    // A level that does not exist: number 2; one that is no folder: another
    // number.  Both give no iterator.
    for (bool bRepair : {false, true}) {
        SCOPED_TRACE(bRepair);
        CApiError missing;
        EXPECT_EQ(bRepair ? m_PathManager.NewRepairDirectoryIterator(nullptr, nullptr, &missing, 5, 12, 4)
                          : m_PathManager.NewListingIterator(nullptr, &missing, 5, 12, 4),
                  nullptr);
        EXPECT_EQ(missing.m_nNumber, ENOENT);
        // Nothing is made for the missing level.
        EXPECT_FALSE(Exists(OnLocation(1, "data/1/5/12/4")));
        CApiError failed;
        EXPECT_EQ(bRepair ? m_PathManager.NewRepairDirectoryIterator(nullptr, nullptr, &failed, 5, 13)
                          : m_PathManager.NewListingIterator(nullptr, &failed, 5, 13),
                  nullptr);
        EXPECT_NE(failed.m_nNumber, 0);
        EXPECT_NE(failed.m_nNumber, ENOENT);
    }
}

// Records every call and answers from a table by name (default 0).
class RecordingValidator : public extendfs::CPathBrowserValidator {
public:
    int Validate(int nDepth, const char* pszRelative, size_t nRootLength) override
    {
        m_vCalls.push_back(std::to_string(nDepth) + ":" + pszRelative);
        m_nRootLength = nRootLength;
        const std::string sRelative = pszRelative;
        const std::string sName = sRelative.substr(sRelative.rfind('/') + 1);
        for (const auto& answer : m_vAnswers)
            if (answer.first == sName)
                return answer.second;
        return m_nDefault;
    }
    std::vector<std::pair<std::string, int>> m_vAnswers;
    int m_nDefault = 0;
    std::vector<std::string> m_vCalls;
    size_t m_nRootLength = 0;
};

TEST_F(SubElementsTest, WalkerDescendsAfterReportingAndBuildsRelativePaths)
{
    PutFile(1, "data/7/a/f", "x");
    PutDir(1, "data/7/b");
    for (const std::string sRoot : {"data/7", "data/7/"}) {
        SCOPED_TRACE(sRoot);
        RecordingValidator validator;
        validator.m_vAnswers = {{"a", extendfs::kBrowseReport | extendfs::kBrowseDescend},
                                {"b", extendfs::kBrowseDescend},
                                {"f", extendfs::kBrowseReport}};
        extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), sRoot, &validator, nullptr, false, nullptr);
        std::vector<std::string> reported;
        while (browser.Next())
            reported.push_back(browser.GetCurrentPath());
        EXPECT_FALSE(browser.Next());
        // "a" comes first, then what lies in it, whatever the listing order.
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_EQ(reported[0], sRoot + (sRoot.back() == '/' ? "" : "/") + "a");
        EXPECT_EQ(reported[1], reported[0] + "/f");
        std::vector<std::string> calls = validator.m_vCalls;
        std::sort(calls.begin(), calls.end());
        // The validator sees the path from the root's end on, with the
        // separator the walker added after a root that had none.
        const std::string sSep = sRoot.back() == '/' ? "" : "/";
        EXPECT_EQ(calls, (std::vector<std::string>{"1:" + sSep + "a", "1:" + sSep + "b", "2:" + sSep + "a/f"}));
        EXPECT_EQ(validator.m_nRootLength, sRoot.size());
    }
}

TEST_F(SubElementsTest, WalkerReportsAnUnlistableRootUnlessQuietAndLeavesOutTooLongPaths)
{
    RecordingValidator validator;
    validator.m_nDefault = extendfs::kBrowseDescend | extendfs::kBrowseReport;
    {
        CSimpleErrorHolder holder;
        extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), "data/404", &validator, &holder, false, nullptr);
        EXPECT_FALSE(browser.Next());
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        EXPECT_EQ(holder.m_Errors[0].m_nNumber, ENOENT);
        extendfs::CPathBrowser quiet(m_PathManager.GetExtendFS(), "data/404", &validator, &holder, true, nullptr);
        EXPECT_FALSE(quiet.Next());
        EXPECT_EQ(holder.m_Errors.size(), 1u);
    }

    // "data" and four folders of 250 characters make 1008 bytes: a name of
    // 14 characters after its "/" still fits 1023 bytes, one of 15 does not.
    std::string sDeep = "data";
    for (char c : {'a', 'b', 'c', 'd'})
        sDeep += "/" + std::string(250, c);
    PutFile(1, sDeep + "/" + std::string(14, 'f'), "x");
    PutFile(1, sDeep + "/" + std::string(15, 'g'), "x");
    validator.m_vAnswers = {{std::string(14, 'f'), extendfs::kBrowseReport},
                            {std::string(15, 'g'), extendfs::kBrowseReport}};
    CSimpleErrorHolder holder;
    extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), "data", &validator, &holder, false, nullptr);
    std::vector<std::string> reported;
    while (browser.Next())
        reported.push_back(browser.GetCurrentPath());
    EXPECT_EQ(std::count(reported.begin(), reported.end(), sDeep + "/" + std::string(14, 'f')), 1);
    for (const std::string& s : reported)
        EXPECT_LE(s.size(), extendfs::kBrowsePathLimit);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, KeyNumber("QVERR_STORED_PATH_TOO_LONG"));
    EXPECT_NE(holder.m_Errors[0].m_sText.find(std::string(15, 'g')), std::string::npos);

    // A root longer than the limit is reported, not walked.
    holder.m_Errors.clear();
    extendfs::CPathBrowser tooLong(m_PathManager.GetExtendFS(), sDeep + "/" + std::string(20, 'x'), &validator,
                                   &holder, false, nullptr);
    EXPECT_FALSE(tooLong.Next());
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, KeyNumber("QVERR_STORED_PATH_TOO_LONG"));
}

TEST_F(SubElementsTest, WalkerFollowsLinksAndTellsWhichEntriesAreLinks)
{
    // "b" lies on location 2 behind a link file on location 1; "a" is a
    // plain directory.  A validator that descends everywhere and hands
    // nothing over walks it all and ends once; the files it asks to list
    // are reported as what they are.
    PutFile(1, "data/7/a/f", "x");
    PutFile(2, "data/7/b/g", "y");
    PutLink(1, "data/7/b", 2);
    {
        RecordingValidator validator;
        validator.m_nDefault = extendfs::kBrowseDescend;
        CSimpleErrorHolder holder;
        extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), "data/7", &validator, &holder, false, nullptr);
        EXPECT_FALSE(browser.IsCurrentEntryLink());
        EXPECT_EQ(browser.GetCurrentLocation(), nullptr);
        EXPECT_FALSE(browser.Next());
        EXPECT_FALSE(browser.Next());
        std::vector<std::string> calls = validator.m_vCalls;
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, (std::vector<std::string>{"1:/a", "1:/b", "2:/a/f", "2:/b/g"}));
        EXPECT_FALSE(browser.IsCurrentEntryLink());
        ASSERT_EQ(holder.m_Errors.size(), 2u);
        for (const CApiError& error : holder.m_Errors)
            EXPECT_EQ(error.m_nNumber, ENOTDIR) << error.m_sText;
    }

    RecordingValidator validator;
    validator.m_vAnswers = {{"f", extendfs::kBrowseReport}, {"g", extendfs::kBrowseReport}};
    validator.m_nDefault = extendfs::kBrowseDescend | extendfs::kBrowseReport;
    CSimpleErrorHolder holder;
    extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), "data/7", &validator, &holder, false, nullptr);
    struct Seen {
        bool bLink;
        int64_t nLocation;
    };
    std::map<std::string, Seen> seen;
    while (browser.Next()) {
        ASSERT_NE(browser.GetCurrentLocation(), nullptr);
        seen[browser.GetCurrentPath()] = {browser.IsCurrentEntryLink(), browser.GetCurrentLocation()->GetId()};
    }
    ASSERT_EQ(seen.size(), 4u);
    // The link is named without its suffix, listed on location 1; what lies
    // behind it is listed where the link leads.
    EXPECT_TRUE(seen["data/7/b"].bLink);
    EXPECT_EQ(seen["data/7/b"].nLocation, 1);
    EXPECT_FALSE(seen["data/7/b/g"].bLink);
    EXPECT_EQ(seen["data/7/b/g"].nLocation, 2);
    EXPECT_FALSE(seen["data/7/a"].bLink);
    EXPECT_FALSE(seen["data/7/a/f"].bLink);
    EXPECT_EQ(seen["data/7/a/f"].nLocation, 1);
    EXPECT_TRUE(holder.m_Errors.empty());
}

TEST_F(SubElementsTest, AQuietWalkLeavesOutTooLongPathsWithoutAReport)
{
    // "data" and four folders of 250 characters make 1008 bytes; with the
    // separator a name of 15 characters ends at byte 1024.
    std::string sDeep = "data";
    for (char c : {'a', 'b', 'c', 'd'})
        sDeep += "/" + std::string(250, c);
    PutFile(1, sDeep + "/" + std::string(14, 'f'), "x");
    PutFile(1, sDeep + "/" + std::string(15, 'g'), "x");
    RecordingValidator validator;
    validator.m_nDefault = extendfs::kBrowseDescend | extendfs::kBrowseReport;
    CSimpleErrorHolder holder;
    extendfs::CPathBrowser browser(m_PathManager.GetExtendFS(), "data", &validator, &holder, true, nullptr);
    std::vector<std::string> reported;
    while (browser.Next())
        reported.push_back(browser.GetCurrentPath());
    EXPECT_EQ(std::count(reported.begin(), reported.end(), sDeep + "/" + std::string(14, 'f')), 1);
    for (const std::string& s : reported)
        EXPECT_LE(s.size(), extendfs::kBrowsePathLimit);
    for (const std::string& sCall : validator.m_vCalls)
        EXPECT_EQ(sCall.find(std::string(15, 'g')), std::string::npos);
    EXPECT_TRUE(holder.m_Errors.empty());

    // A root of exactly 1023 bytes is walked; its entries no longer fit.
    const std::string sRoot = sDeep + "/" + std::string(14, 'r');
    ASSERT_EQ(sRoot.size(), extendfs::kBrowsePathLimit);
    PutFile(1, sRoot + "/h", "x");
    CSimpleErrorHolder loud;
    extendfs::CPathBrowser full(m_PathManager.GetExtendFS(), sRoot, &validator, &loud, false, nullptr);
    EXPECT_FALSE(full.Next());
    ASSERT_EQ(loud.m_Errors.size(), 1u);
    EXPECT_EQ(loud.m_Errors[0].m_nNumber, KeyNumber("QVERR_STORED_PATH_TOO_LONG"));
}

TEST_F(SubElementsTest, ARecoveryWalkRepairsLinksAndRemembersWhereDirectoriesLie)
{
    // Application 1 of the set lies on location 2 without the link the
    // set's folder on location 1 needs.
    PutDir(1, kSet);
    PutFile(2, kApp + "/1/9/4.1", "x");
    RecordingValidator validator;
    validator.m_nDefault = extendfs::kBrowseDescend | extendfs::kBrowseReport;
    validator.m_vAnswers = {{"4.1", extendfs::kBrowseReport}};
    CSimpleErrorHolder holder;
    {
        extendfs::CPathBrowser plain(m_PathManager.GetExtendFS(), kSet, &validator, &holder, false, nullptr);
        EXPECT_FALSE(plain.Next());
    }
    extendfs::CLinkTargetSet targets;
    extendfs::CPathBrowser quiet(m_PathManager.GetExtendFS(), kSet, &validator, &holder, true, &targets);
    std::vector<std::string> reported;
    while (quiet.Next())
        reported.push_back(quiet.GetCurrentPath());
    EXPECT_EQ(reported, (std::vector<std::string>{kApp, kApp + "/1", kApp + "/1/9", kApp + "/1/9/4.1"}));
    EXPECT_TRUE(Exists(OnLocation(1, kApp + ".lnk")));
    std::vector<int64_t> vIds;
    bool bExact = false;
    EXPECT_TRUE(targets.Find(kApp, vIds, bExact));
    EXPECT_EQ(vIds, (std::vector<int64_t>{2}));
    // The holder hears of the repair only (the listings themselves say
    // nothing in recovery mode).
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_NE(holder.m_Errors[0].m_sText.find(kApp + ".lnk"), std::string::npos) << holder.m_Errors[0].m_sText;
}

TEST(StoredNames, NumericShapes)
{
    struct Case {
        const char* pszName;
        bool bNumeric;
        int64_t nId;
        int64_t nGeneration;
    };
    const Case cases[] = {
        {"15", true, 15, 0},          {"12.3", true, 12, 3},        {"12.-4", true, 12, -4},
        {"0", true, 0, 0},            {"007.08", true, 7, 8},       {"12.", false, 0, 0},
        {"12.-", false, 0, 0},        {".3", false, 0, 0},          {"12.3-4", false, 0, 0},
        {"12.3.4", false, 0, 0},      {"-12", false, 0, 0},         {"+12", false, 0, 0},
        {"", false, 0, 0},            {"1 2", false, 0, 0},         {"9223372036854775807", true, INT64_MAX, 0},
        {"9223372036854775808", false, 0, 0}, {"1.-9223372036854775808", true, 1, INT64_MIN},
    };
    for (const Case& c : cases) {
        int64_t nId = -1;
        int64_t nGeneration = -1;
        EXPECT_EQ(extendfs::ParseStoredName(c.pszName, nId, nGeneration), c.bNumeric) << c.pszName;
        if (c.bNumeric) {
            EXPECT_EQ(nId, c.nId) << c.pszName;
            EXPECT_EQ(nGeneration, c.nGeneration) << c.pszName;
        }
    }
}

}  // namespace
