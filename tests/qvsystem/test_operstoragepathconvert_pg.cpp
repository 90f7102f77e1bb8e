// The operator's StoragePathConvert through the operator table's
// dispatcher, in one process on the test PostgreSQL (customer and qvbox
// shadowed by the case's rows) and a live storage below the case's
// directory: each path's names as far as the database and the stored
// descriptions know them, the paths returned as sent, the limit, the
// operation and the right of any operator.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/pgstoragefixture.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/storage/storagepath.h"

namespace operstoragepathconvert_pg {

namespace {

// An answer item as "path|account|company|client|set|application|
// directory|generation name|number".
std::string Row(const StoragePathConvertList& item)
{
    return item.m_sPath + "|" + item.m_szAccountNum + "|" + item.m_szCustomerName + "|" + item.m_szBoxSerial + "|" +
           item.m_szSetName + "|" + item.m_szDirName + "|" + item.m_sFileName + "|" + item.m_sItemName + "|" +
           std::to_string(item.m_nItemNumber);
}

class OperStoragePathConvertPg : public CPgStorageTest {
protected:
    OperStoragePathConvertPg() : CPgStorageTest("qvstoragepath_") {}
    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox"})
            ShadowTable(pszTable);
    }

    // The request through the table's dispatcher as an operator of those
    // roles (a viewer by default).
    StoragePathConvert_Response_Msg Ask(const std::vector<std::string>& paths, int nOperation = 0,
                                        int32_t nRoles = COperatorServerManager::kRoleViewLogs)
    {
        COperatorServerManager op(nullptr, OperatorMessages());
        op.SetLoginEx("viewer", "", "127.0.0.1");
        op.SetRoleBits(nRoles);
        StoragePathConvert_Request_Msg request;
        for (const std::string& sPath : paths) {
            StoragePathConvertList item;
            item.m_sPath = sPath;
            request.m_Items.push_back(item);
        }
        StoragePathConvert_Response_Msg response;
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }

    // The folder of the ids with a description named sName of type nType.
    void Describe(const std::string& sName, int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp = 0,
                  int64_t nDir = 0, int64_t nType = 0)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccount, nClient, nSet, nApp, nDir);
        std::filesystem::create_directories(Path("loc1/" + sFolder));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.headerValue3 = nType;
        CApiError error;
        ASSERT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }
};

}  // namespace

TEST_F(OperStoragePathConvertPg, EachPathGetsTheNamesItsNumbersReachAndComesBackAsSent)
{
    Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme Ltd'), "
         "(12, 'A012', 'Other')");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021'), "
         "(22, 'A012', 'QV000022')");
    Describe("Docs", 11, 21, 1);
    Describe("C:", 11, 21, 1, 3);
    Describe("C:\\Data", 11, 21, 1, 3, 8);
    std::string sFile;
    g_sPathManager.GetSetPath(sFile, 11, 21, 1, 3, 8, 9, 2);
    WriteFileBytes(Path("loc1/" + sFile), StoredFileOf(NoCipherHeader(10), "report.txt"));
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, 11, 21, 1);
    ASSERT_EQ(sSet, "data/1/11/21/1/");
    const std::string kGeneration = "data/1/11/21/1/3/1/8/9.2";

    struct Case {
        std::string sPath;
        std::string sRow;  // the answer's item without its path
    };
    const Case cases[] = {
        // A whole generation, and the same path with separators only and
        // under a location root.
        {kGeneration, "A011|Acme Ltd|QV000021|Docs|C:|C:\\Data|report.txt|2"},
        {"data/1/11/21/1/3/1/8/9/2", "A011|Acme Ltd|QV000021|Docs|C:|C:\\Data|report.txt|2"},
        {Path("loc1/") + kGeneration, "A011|Acme Ltd|QV000021|Docs|C:|C:\\Data|report.txt|2"},
        // Levels above the generation, and a generation not stored.
        {"data/1/11/21/1/3/1/8", "A011|Acme Ltd|QV000021|Docs|C:|C:\\Data||0"},
        {"data/1/11/21/1/3", "A011|Acme Ltd|QV000021|Docs|C:|||0"},
        {"data/1/11/21/1/3/1/8/9.5", "A011|Acme Ltd|QV000021|Docs|C:|C:\\Data||0"},
        {"data/1/11/21/", "A011|Acme Ltd|QV000021|||||0"},
        // A set without descriptions, an application without its own.
        {"data/1/11/21/4/3/1/8/9.2", "A011|Acme Ltd|QV000021|||||0"},
        {"data/1/11/21/1/5", "A011|Acme Ltd|QV000021|Docs||||0"},
        // No digits; an unknown account, even with a client and a set.
        {"no numbers here", "|||||||0"},
        {"data/1/99/21/1/3/1/8/9.2", "|||||||0"},
        // The client of another customer, or none: the customer alone.
        {"data/1/11/22/1/3/1/8/9.2", "A011|Acme Ltd||||||0"},
        {"data/1/12/21/1", "A012|Other||||||0"},
        {"data/1/11/77/1", "A011|Acme Ltd||||||0"},
    };
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (const Case& test : cases) {
        paths.push_back(test.sPath);
        expected.push_back(test.sPath + "|" + test.sRow);
    }
    const StoragePathConvert_Response_Msg response = Ask(paths);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    std::vector<std::string> rows;
    for (const StoragePathConvertList& item : response.m_Items)
        rows.push_back(Row(item));
    EXPECT_EQ(rows, expected);

    // Every operator may ask, whatever its roles.
    for (const int32_t nRoles : {0, COperatorServerManager::kRoleDataOperator,
                                 COperatorServerManager::kRoleAdministrator}) {
        const StoragePathConvert_Response_Msg again = Ask({kGeneration}, 0, nRoles);
        EXPECT_EQ(again.m_Error.m_nNumber, 0) << nRoles << ": " << again.m_Error.m_sText;
        ASSERT_EQ(again.m_Items.size(), 1u) << nRoles;
        EXPECT_EQ(Row(again.m_Items[0]), expected[0]) << nRoles;
    }
}

TEST_F(OperStoragePathConvertPg, AnOverlongPathAnotherOperationAndNoPathsAreAnsweredWithoutNames)
{
    Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme Ltd')");
    std::string sLongest = "data/1/11";
    sLongest.insert(0, kStoragePathLimit - sLongest.size(), 'x');

    StoragePathConvert_Response_Msg response = Ask({sLongest});
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_STREQ(response.m_Items[0].m_szAccountNum, "A011");

    // One byte more refuses the request before any path is looked up.
    response = Ask({"data/1/11", "x" + sLongest});
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH")) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    EXPECT_EQ(response.m_Items.size(), 0u);

    response = Ask({"data/1/11"}, 1);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 0u);

    response = Ask({});
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 0u);
}

TEST_F(OperStoragePathConvertPg, AFailedStatementEndsTheAnswerAfterTheItemsBefore)
{
    Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme Ltd')");
    // The client look-up's table is gone: the first path needs only the
    // customer, the second fails, the third is not looked at.
    Exec("DROP TABLE pg_temp.qvbox");
    Exec("CREATE TEMP TABLE qvbox (box_id int)");
    const StoragePathConvert_Response_Msg response = Ask({"data/1/11", "data/1/11/21", "data/1/11"});
    EXPECT_EQ(response.m_Error.m_nType, 0x304) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_STREQ(response.m_Items[0].m_szAccountNum, "A011");
}

}  // namespace operstoragepathconvert_pg
