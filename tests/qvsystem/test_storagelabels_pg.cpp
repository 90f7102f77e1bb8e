// The storage label check on the test PostgreSQL server with real location
// directories: the first check writes the missing labels and sets the flag,
// later checks refuse missing or disagreeing labels, unreachable locations
// and labels that cannot be read, tested or written.
//
// Each test makes its own temporary storage_locations and qv_config on the
// one connection of its database manager, so it sees only its own rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/config/qvconfig.h"
#include "util/config/configfile.h"

namespace {

class StorageLabels : public CPgTestFixture, protected CTestDir {
protected:
    StorageLabels() : CTestDir("qvstoragelabels_test_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qv_config");
        Exec("CREATE TEMP TABLE storage_locations (id integer NOT NULL UNIQUE, path text NOT NULL, "
             "ext_group_id integer NOT NULL DEFAULT 0)");
    }

    std::string Literal(const std::string& sText)
    {
        std::string sLiteral(sText.size() * 2 + 5, '\0');
        m_pDb->EscapeString(sLiteral.data(), sText.data(), static_cast<int>(sText.size()), false);
        return sLiteral.c_str();
    }

    // A location row; its directory is made unless told otherwise.
    std::string AddLocation(int nId, const std::string& sName, int nGroup = 0, bool bMakeDirectory = true)
    {
        const std::string sPath = Path(sName);
        if (bMakeDirectory)
            std::filesystem::create_directories(sPath);
        Exec("INSERT INTO storage_locations (id, path, ext_group_id) VALUES (" + std::to_string(nId) + ", " +
             Literal(sPath) + ", " + std::to_string(nGroup) + ")");
        return sPath;
    }

    void SetFlag(const char* pszValue)
    {
        Exec("DELETE FROM qv_config WHERE cfg_id = -18");
        Exec(std::string("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-18, '") + pszValue + "')");
    }

    // The flag's row as the database holds it; "<none>" without one.
    std::string Flag()
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery("SELECT cfg_value FROM qv_config WHERE cfg_id = -18"));
        EXPECT_TRUE(rows) << m_pDb->GetErrorString();
        std::string sValue = "<none>";
        if (rows && rows->Next() == 0)
            rows->getString(0, sValue);
        return sValue;
    }

    static std::string LabelOf(const std::string& sDirectory)
    {
        return sDirectory + "/" + CQvConfig::kStorageLabelFileName;
    }

    static void WriteFile(const std::string& sPath, const std::string& sText)
    {
        std::ofstream(sPath, std::ios::binary) << sText;
    }

    static bool Exists(const std::string& sPath)
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(sPath, ignored));
    }

    // Passes, with no error left in the record.
    void ExpectPasses()
    {
        CApiError error;
        EXPECT_TRUE(m_Config.CheckAllStorages(error)) << error.m_sText;
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    }

    // Fails; the error for the caller to look at.
    CApiError ExpectFails()
    {
        CApiError error;
        EXPECT_FALSE(m_Config.CheckAllStorages(error));
        EXPECT_NE(error.m_nNumber, 0);
        return error;
    }

    CQvConfig m_Config;
};

}  // namespace

TEST_F(StorageLabels, ADatabaseWithoutLocationsPasses)
{
    ExpectPasses();
    EXPECT_EQ(Flag(), "<none>") << "nothing to label, nothing to remember";
}

// The first start writes both labels and sets the flag; the labels then pass
// as they are, and a lost label stops the next check.
TEST_F(StorageLabels, TheFirstCheckWritesTheLabelsAndALostOneLaterFails)
{
    const std::string sFirst = AddLocation(1, "first");
    const std::string sSecond = AddLocation(7, "second: with a colon ; and blanks inside");
    SetFlag("0");
    ExpectPasses();
    EXPECT_EQ(Flag(), "1");

    for (const auto& [nId, sDir] : {std::pair<long, std::string>{1, sFirst}, {7, sSecond}}) {
        CConfigFile label;
        CApiError error;
        ASSERT_TRUE(label.LoadFile(LabelOf(sDir).c_str(), error)) << error.m_sText;
        EXPECT_EQ(label.GetLongValue("Storage ID"), nId);
        ASSERT_NE(label.GetValue("Storage Path"), nullptr);
        EXPECT_EQ(label.GetValue("Storage Path"), sDir);
        EXPECT_EQ(label.GetKeys().size(), 2u);
    }
    const std::string sFirstLabel = ReadFile(LabelOf(sFirst));
    ExpectPasses();
    EXPECT_EQ(ReadFile(LabelOf(sFirst)), sFirstLabel);

    ASSERT_TRUE(std::filesystem::remove(LabelOf(sSecond)));
    const CApiError error = ExpectFails();
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_MISSING_STORAGE_LABEL")) << error.m_sText;
    EXPECT_FALSE(Exists(LabelOf(sSecond))) << "never written again once the flag is set";
}

TEST_F(StorageLabels, WithoutAFlagRowTheLabelsAreWrittenAndTheRowKeepsTheFlag)
{
    const std::string sDir = AddLocation(3, "root");
    ExpectPasses();
    EXPECT_TRUE(Exists(LabelOf(sDir)));
    EXPECT_EQ(Flag(), "1");
}

// A valid label stays byte for byte as it was (comments, order, extra keys);
// only the missing one is written.
TEST_F(StorageLabels, OnlyTheMissingLabelIsWritten)
{
    const std::string sKept = AddLocation(2, "kept");
    const std::string sNew = AddLocation(4, "new");
    const std::string sKeptText = "; restored by hand\nStorage Path: " + sKept + "\nStorage ID: 2\nNote: x\n";
    WriteFile(LabelOf(sKept), sKeptText);
    SetFlag("0");
    ExpectPasses();
    EXPECT_EQ(ReadFile(LabelOf(sKept)), sKeptText);
    EXPECT_TRUE(Exists(LabelOf(sNew)));
    EXPECT_EQ(Flag(), "1");
}

TEST_F(StorageLabels, ALabelThatNamesAnotherLocationFailsWithItsPath)
{
    struct Case {
        const char* pszName;
        std::string sText;  // %P: the location's path
    };
    const Case cases[] = {
        {"another id", "Storage ID : 6\nStorage Path : %P\n"},
        {"path in another case", "Storage ID : 5\nStorage Path : %U\n"},
        {"path with a trailing separator", "Storage ID : 5\nStorage Path : %P/\n"},
        {"no path", "Storage ID : 5\n"},
        {"no id", "Storage Path : %P\n"},
        {"empty file", ""},
        {"a directory in the label's place", ""},
    };
    const std::string sDir = AddLocation(5, "Volume");
    std::string sUpper = sDir;
    sUpper.replace(sUpper.rfind("Volume"), 6, "VOLUME");
    for (const Case& c : cases) {
        std::filesystem::remove_all(LabelOf(sDir));
        if (std::string(c.pszName) == "a directory in the label's place") {
            std::filesystem::create_directory(LabelOf(sDir));
        } else {
            std::string sText = c.sText;
            for (const auto& [sMark, sValue] : {std::pair<std::string, std::string>{"%P", sDir}, {"%U", sUpper}}) {
                if (const size_t nAt = sText.find(sMark); nAt != std::string::npos)
                    sText.replace(nAt, 2, sValue);
            }
            WriteFile(LabelOf(sDir), sText);
        }
        const CApiError error = ExpectFails();
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_STORAGE_LABEL")) << c.pszName << ": " << error.m_sText;
        EXPECT_NE(error.m_sText.find(LabelOf(sDir)), std::string::npos) << c.pszName << ": " << error.m_sText;
    }
    EXPECT_EQ(Flag(), "<none>");
}

// Locations of extension group -2 are neither checked nor labelled; every
// other one must be reachable before any label is written.
TEST_F(StorageLabels, DeletedLocationsAreSkippedAndUnreachableOnesFail)
{
    AddLocation(1, "gone", -2, false);
    const std::string sRetired = AddLocation(2, "retired", -2);
    const std::string sLive = AddLocation(3, "live");
    ExpectPasses();
    EXPECT_FALSE(Exists(LabelOf(sRetired)));
    EXPECT_TRUE(Exists(LabelOf(sLive)));

    Exec("DELETE FROM qv_config");
    ASSERT_TRUE(std::filesystem::remove(LabelOf(sLive)));
    const std::string sMissing = AddLocation(9, "not mounted", 0, false);
    const CApiError error = ExpectFails();
    EXPECT_EQ(error.m_nNumber, ENOENT) << error.m_sText;
    EXPECT_NE(error.m_sText.find(sMissing), std::string::npos) << error.m_sText;
    EXPECT_FALSE(Exists(LabelOf(sLive))) << "no label is written before every location is reachable";
    EXPECT_EQ(Flag(), "<none>");
}

TEST_F(StorageLabels, ALabelWhoseTestFailsStopsTheCheck)
{
    const std::string sDir = AddLocation(1, "loop");
    // A link to itself: the existence test fails with ELOOP.
    ASSERT_EQ(symlink(LabelOf(sDir).c_str(), LabelOf(sDir).c_str()), 0);
    const CApiError error = ExpectFails();
    EXPECT_EQ(error.m_nNumber, ELOOP) << error.m_sText;
    EXPECT_EQ(Flag(), "<none>");
}

// A path that a label cannot hold so that it reads back the same is a
// failed write: no label, no flag.
TEST_F(StorageLabels, APathALabelCannotHoldIsAFailedWrite)
{
    for (const char* pszName : {"line\nbreak", "carriage\rreturn", "trailing blank "}) {
        Exec("DELETE FROM storage_locations");
        const std::string sDir = AddLocation(1, pszName);
        const CApiError error = ExpectFails();
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_STORAGE_LABEL_NOT_WRITABLE")) << error.m_sText;
        EXPECT_FALSE(Exists(LabelOf(sDir))) << pszName;
        EXPECT_EQ(Flag(), "<none>") << pszName;
    }
}

TEST_F(StorageLabels, DatabaseFailuresGiveTheConnectionsError)
{
    AddLocation(1, "root");
    // The flag cannot be read from a table of another shape.
    Exec("DROP TABLE pg_temp.qv_config");
    Exec("CREATE TEMP TABLE qv_config (other integer)");
    CApiError error = ExpectFails();
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_sText.find("(CheckAllStorages)"), std::string::npos) << error.m_sText;
    EXPECT_FALSE(Exists(LabelOf(Path("root"))));

    // The locations cannot be read without their group column.
    Exec("DROP TABLE pg_temp.storage_locations");
    Exec("CREATE TEMP TABLE storage_locations (id integer, path text)");
    error = ExpectFails();
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(error.m_sText.find("CheckAllStorages"), std::string::npos) << error.m_sText;
}
