// The branding folders of a temporary upgrade directory: the packages a
// client gets (CBoxBranding: names, MD5 stamps, clean-up, chunks, the
// customer's folder read from shadowed rows of the test PostgreSQL) and
// the folders' display names (CBrandingDescriptionList).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "qvsystem/operator/branding/boxbranding.h"
#include "qvsystem/operator/branding/brandingdescriptionlist.h"

namespace boxbranding_test {

namespace fs = std::filesystem;

// MD5 of "abc" and of "xyz" (RFC 1321's test suite; md5sum), upper case.
const std::string kAbcDigest = "900150983CD24FB0D6963F7D28E17F72";
const std::string kXyzDigest = "D16FB36F0911F878998C136191AF705E";

void WriteText(const std::string& sPath, const std::string& sText)
{
    fs::create_directories(fs::path(sPath).parent_path());
    std::ofstream(sPath, std::ios::binary) << sText;
}

// The folder's file names, sorted, joined by spaces.
std::string FilesOf(const std::string& sDir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sDir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string sOut;
    for (const std::string& sName : names)
        sOut += (sOut.empty() ? "" : " ") + sName;
    return sOut;
}

TEST(BoxBrandingFiles, PackageNamesAreThePlainNameOrItWith32HexDigitsIgnoringCase)
{
    struct Case {
        const char* pszName;
        bool bPackage;
    };
    const Case cases[] = {
        {"branding.zip", true},
        {"BRANDING.ZIP", true},
        {"Branding.Zip.900150983cd24fb0d6963f7d28e17f72", true},
        {"branding.zip.900150983CD24FB0D6963F7D28E17F72", true},
        {"branding.zip.old.900150983CD24FB0D6963F7D28E17F72", true},
        {"branding.zip.900150983CD24FB0D6963F7D28E17F72.bak", false},
        {"branding.zip.1234", false},
        {"branding.zip.900150983CD24FB0D6963F7D28E17F7", false},
        {"branding.zip.900150983CD24FB0D6963F7D28E17F722", false},
        {"branding.zip.900150983CD24FB0D6963F7D28E17F7G", false},
        {"branding.zip.", false},
        {"branding.zipx900150983CD24FB0D6963F7D28E17F72", false},
        {"xbranding.zip", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBoxBranding::IsBrandingFileName(c.pszName), c.bPackage) << c.pszName;
}

// One folder's contents before the scan, the package chosen and the files
// left: a plain upload is stamped (its name's case kept) and replaces every
// stamped package; without one the first stamped package in byte order is
// kept; a name with too few digits is neither served nor deleted.
TEST(BoxBrandingFiles, TheScanStampsAnUploadAndKeepsOnePackagePerFolder)
{
    struct Case {
        const char* pszName;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
        std::string sChosen;                                     // "" none
        std::string sLeft;
    };
    const std::string sOld = "branding.zip." + kXyzDigest;
    const std::string sOther = "branding.zip.FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    const Case cases[] = {
        {"an upload in capitals", {{"BRANDING.ZIP", "abc"}}, "BRANDING.ZIP." + kAbcDigest,
         "BRANDING.ZIP." + kAbcDigest},
        {"an upload over a stamped package", {{"branding.zip", "abc"}, {sOld, "xyz"}},
         "branding.zip." + kAbcDigest, "branding.zip." + kAbcDigest},
        {"two stamped packages", {{sOther, "1"}, {sOld, "xyz"}}, sOld, sOld},
        {"four digits only", {{"branding.zip.1234", "abc"}, {"readme.txt", "x"}}, "",
         "branding.zip.1234 readme.txt"},
        {"an empty folder", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestDir dir;
        const std::string sFolder = dir.Path("Blue");
        fs::create_directories(sFolder);
        for (const auto& file : c.files)
            WriteText(sFolder + "/" + file.first, file.second);
        std::string sPath;
        CApiError error;
        ASSERT_TRUE(CBoxBranding::FindBrandingFile(sFolder, sPath, error)) << error.m_sText;
        EXPECT_EQ(sPath, c.sChosen.empty() ? "" : sFolder + "/" + c.sChosen);
        EXPECT_EQ(FilesOf(sFolder), c.sLeft);
    }
    // A folder that does not exist holds no package.
    CTestDir dir;
    std::string sPath = "x";
    CApiError error;
    EXPECT_TRUE(CBoxBranding::FindBrandingFile(dir.Path("missing"), sPath, error));
    EXPECT_EQ(sPath, "");
}

// An upload that cannot be read for its digest fails and keeps its name, so
// the next request tries again.
TEST(BoxBrandingFiles, AnUnreadableUploadFailsAndKeepsItsName)
{
    CTestDir dir;
    const std::string sFolder = dir.Path("Blue");
    fs::create_directories(sFolder + "/branding.zip");  // a directory: fopen works, the read fails
    std::string sPath;
    CApiError error;
    EXPECT_FALSE(CBoxBranding::FindBrandingFile(sFolder, sPath, error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(FilesOf(sFolder), "branding.zip");
    std::string sDigest;
    CApiError missing;
    EXPECT_FALSE(CBoxBranding::FileMD5(dir.Path("none"), sDigest, missing));
    EXPECT_NE(missing.m_nNumber, 0);
}

// Eight clients asking at once for a folder with a fresh upload: every one
// gets the one stamped package; none sees the upload vanish under it.
TEST(BoxBrandingFiles, ClientsAskingAtOnceAllGetTheOneStampedPackage)
{
    CTestDir dir;
    const std::string sFolder = dir.Path("Blue");
    for (int nRound = 0; nRound < 20; ++nRound) {
        fs::remove_all(sFolder);
        WriteText(sFolder + "/branding.zip", "abc");
        WriteText(sFolder + "/branding.zip." + kXyzDigest, "xyz");
        std::vector<std::string> paths(8);
        std::atomic<int> nFailed{0};
        std::vector<std::thread> threads;
        for (std::string& sPath : paths)
            threads.emplace_back([&sFolder, &sPath, &nFailed] {
                CApiError error;
                if (!CBoxBranding::FindBrandingFile(sFolder, sPath, error))
                    ++nFailed;
            });
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(nFailed.load(), 0) << "round " << nRound;
        for (const std::string& sPath : paths)
            EXPECT_EQ(sPath, sFolder + "/branding.zip." + kAbcDigest);
        ASSERT_EQ(FilesOf(sFolder), "branding.zip." + kAbcDigest);
    }
}

TEST(BoxBrandingFiles, OnlyADifferentDigestOrADownloadInProgressNeedsATransfer)
{
    struct Case {
        const char* pszPath;
        const char* pszClient;
        int64_t nOffset;
        bool bNeeded;
    };
    const Case cases[] = {
        {"", "", 0, false},        {"", "", 100, false},     {"/u/p.AB", "AB", 0, false},
        {"/u/p.AB", "AB", 5, true}, {"/u/p.AB", "ab", 0, true}, {"/u/p.AB", "", 0, true},
    };
    for (const Case& c : cases) {
        CBoxBranding branding(1, 2);
        const std::string sPath = c.pszPath;
        branding.SetPackage(sPath, sPath.empty() ? "" : sPath.substr(sPath.rfind('.') + 1));
        EXPECT_EQ(branding.NeedsTransfer(c.pszClient, c.nOffset), c.bNeeded) << c.pszPath << " " << c.nOffset;
    }
}

// 328,000 bytes are ten full pieces with more set; from their end nothing
// and more cleared; a piece from an offset inside; a package that cannot be
// opened or read fails instead of passing for an empty one.
TEST(BoxBrandingFiles, ChunksCarryTenPiecesAResponseAndAFailedReadFails)
{
    CTestDir dir;
    std::string sData(328000, '\0');
    for (size_t i = 0; i < sData.size(); ++i)
        sData[i] = static_cast<char>(i * 7 + i / 251);
    const std::string sPath = dir.Path("branding.zip." + kAbcDigest);
    WriteText(sPath, sData);
    CBoxBranding branding(1, 2);
    branding.SetPackage(sPath, kAbcDigest);

    struct Case {
        int64_t nOffset;
        size_t nItems;
        int nMore;
    };
    for (const Case& c : {Case{0, 10, 1}, Case{328000, 0, 0}, Case{327990, 1, 0}, Case{400000, 0, 0}}) {
        SCOPED_TRACE(c.nOffset);
        UserBranding_Response_Msg response;
        CApiError error;
        ASSERT_TRUE(branding.ReadChunk(response, c.nOffset, error)) << error.m_sText;
        ASSERT_EQ(response.m_Items.size(), c.nItems);
        EXPECT_EQ(response.m_Header.m_nMoreData, c.nMore);
        EXPECT_EQ(response.m_Header.m_sDigest, kAbcDigest);
        std::string sGot;
        for (const UserBrandingList& item : response.m_Items)
            sGot.append(item.m_Data, static_cast<size_t>(item.m_nDataLength));
        EXPECT_TRUE(sGot == sData.substr(std::min<size_t>(static_cast<size_t>(c.nOffset), sData.size()), sGot.size()));
        EXPECT_EQ(sGot.size(), std::min<size_t>(sData.size() - std::min<size_t>(c.nOffset, sData.size()), 328000));
    }

    for (const std::string& sBad : {dir.Path("gone"), dir.Dir()}) {
        SCOPED_TRACE(sBad);
        CBoxBranding bad(1, 2);
        bad.SetPackage(sBad, kAbcDigest);
        UserBranding_Response_Msg response;
        CApiError error;
        EXPECT_FALSE(bad.ReadChunk(response, 0, error));
        EXPECT_NE(error.m_nNumber, 0);
        EXPECT_TRUE(response.m_Items.empty());
    }
}

TEST(BrandingDescriptions, OnlyFoldersWithABrandingNameAreListedInByteOrder)
{
    CTestDir dir;
    const std::string sUpgrade = dir.Path("Upgrade/");
    WriteText(sUpgrade + "Alpha/description", "BrandingName: Alpha Backup\n");
    WriteText(sUpgrade + "beta/description", "Other: 1\nbrandingname : Beta & Co\n");
    WriteText(sUpgrade + "Gamma/description", "Other: 1\n");
    fs::create_directories(sUpgrade + "Delta");
    WriteText(sUpgrade + "Epsilon", "BrandingName: a file, no folder\n");
    WriteText(sUpgrade + "Zeta/description/x", "");  // a directory named description
    COverrideSettings settings;
    settings.SetUpgradeDir(sUpgrade);

    CBrandingDescriptionList list;
    std::vector<std::string> names = {"stale"};
    list.ListBrandingDirectories(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(list.GetBrandingName("Alpha"), "Alpha Backup");
    EXPECT_EQ(list.GetBrandingName("beta"), "Beta & Co");
    for (const char* pszName : {"Gamma", "Delta", "Epsilon", "Zeta", "BETA", "../Upgrade/Alpha", ""})
        EXPECT_EQ(list.GetBrandingName(pszName), "") << pszName;

    // No upgrade directory: an empty list, no error.
    settings.SetUpgradeDir(dir.Path("none/"));
    CBrandingDescriptionList empty;
    EXPECT_EQ(empty.GetBrandingName("Alpha"), "");
    empty.ListBrandingDirectories(names);
    EXPECT_TRUE(names.empty());
}

// ---- the customer's folder

class BoxBrandingLocate : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("customer");
        m_sUpgrade = m_Dir.Path("backup/Upgrade/");
        m_Settings.SetUpgradeDir(m_sUpgrade);
    }

    CTestDir m_Dir;
    COverrideSettings m_Settings;
    std::string m_sUpgrade;
};

// The customer's folder, else "Default", else the upgrade directory
// itself; a branding_dir that is not one plain name never reaches outside
// the upgrade directory: it counts as none.
TEST_F(BoxBrandingLocate, TheCustomersFolderThenDefaultThenTheUpgradeDirectoryAndNeverOutside)
{
    Exec("INSERT INTO customer (account_id, account_num, branding_dir) VALUES (1, 'A1', 'Blue'), (2, 'A2', ''), "
         "(3, 'A3', '..'), (4, 'A4', '/'), (5, 'A5', 'Blue/../..'), (6, 'A6', 'Empty'), "
         "(4294967297, 'A7', 'Red')");
    // Packages outside the upgrade directory that a path could reach.
    WriteText(m_Dir.Path("backup/branding.zip"), "outside");
    WriteText(m_Dir.Path("branding.zip"), "outside");
    WriteText(m_sUpgrade + "Blue/branding.zip", "abc");
    WriteText(m_sUpgrade + "Default/branding.zip." + kXyzDigest, "xyz");
    WriteText(m_sUpgrade + "Red/branding.zip." + kXyzDigest, "xyz");
    fs::create_directories(m_sUpgrade + "Empty");

    struct Case {
        int64_t nAccount;
        std::string sPath;
    };
    const Case cases[] = {
        {1, m_sUpgrade + "Blue/branding.zip." + kAbcDigest},
        {2, m_sUpgrade + "Default/branding.zip." + kXyzDigest},
        {3, m_sUpgrade + "Default/branding.zip." + kXyzDigest},
        {4, m_sUpgrade + "Default/branding.zip." + kXyzDigest},
        {5, m_sUpgrade + "Default/branding.zip." + kXyzDigest},
        {99, m_sUpgrade + "Default/branding.zip." + kXyzDigest},  // no customer row
        {6, ""},                                                   // no package in its folder nor the root
        {4294967297, m_sUpgrade + "Red/branding.zip." + kXyzDigest},  // not account 1's folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nAccount);
        CBoxBranding branding(c.nAccount, 7);
        CApiError error;
        ASSERT_TRUE(branding.LocateBrandingFile(error)) << error.m_sText;
        EXPECT_EQ(branding.PackagePath(), c.sPath);
        EXPECT_EQ(branding.Digest(), c.sPath.empty() ? "" : c.sPath.substr(c.sPath.rfind('.') + 1));
        EXPECT_EQ(branding.NeedsTransfer("", 0), !c.sPath.empty());
    }
    EXPECT_EQ(ReadFile(m_Dir.Path("backup/branding.zip")), "outside");
    EXPECT_EQ(ReadFile(m_Dir.Path("branding.zip")), "outside");

    // A package in the upgrade directory itself serves a folder without one.
    WriteText(m_sUpgrade + "BRANDING.ZIP", "abc");
    CBoxBranding branding(6, 7);
    CApiError error;
    ASSERT_TRUE(branding.LocateBrandingFile(error)) << error.m_sText;
    EXPECT_EQ(branding.PackagePath(), m_sUpgrade + "BRANDING.ZIP." + kAbcDigest);
    EXPECT_EQ(branding.Digest(), kAbcDigest);
}

// The customer's folder cannot be read: the database's error, no package.
TEST_F(BoxBrandingLocate, AFailedReadOfTheCustomersFolderIsADatabaseError)
{
    Exec("DROP TABLE customer");
    Exec("CREATE TEMP TABLE customer (account_id bigint)");  // no branding_dir column
    CBoxBranding branding(1, 7);
    CApiError error;
    EXPECT_FALSE(branding.LocateBrandingFile(error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(branding.PackagePath(), "");
}

}  // namespace boxbranding_test
