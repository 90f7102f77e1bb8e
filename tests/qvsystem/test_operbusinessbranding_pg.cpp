// The business parameters and the branding directories (BusinessParm,
// BrandingDirs) against the real server with logged-in consoles: psql
// reads business_parms and qv_audit after each case; the branding folders
// lie in the server's upgrade directory (the backup root's "Upgrade").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "qvsystem/operator/billing/operbusinessparm.h"
#include "qvsystem/operator/branding/operbrandingdirs.h"
#include "serv/clnt/recordtext.h"

namespace operbusinessbranding_pg {

namespace {

namespace fs = std::filesystem;

BusinessParmList Parm(int64_t nDate, double dGroup, double dBroker, double dTax1, double dTax2, int64_t nId = 0)
{
    BusinessParmList parm;
    parm.m_nEffectiveDate = nDate;
    parm.m_dGroupCommission = dGroup;
    parm.m_dBrokerCommission = dBroker;
    parm.m_dTax1 = dTax1;
    parm.m_dTax2 = dTax2;
    parm.m_nParmId = nId;
    return parm;
}

class OperBusinessBrandingServer : public COperatorServerTest {
protected:
    BusinessParm_Response_Msg SendParms(COperatorConsole& console, const std::vector<BusinessParmList>& items,
                                        int nOperation)
    {
        BusinessParm_Request_Msg request;
        for (const BusinessParmList& item : items)
            request.m_Items.push_back(item);
        BusinessParm_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    BrandingDirs_Response_Msg SendBrandingDirs(COperatorConsole& console, int nOperation)
    {
        BrandingDirs_Request_Msg request;
        CopyRecordText(request.m_Header.m_szField1, "ignored");
        BrandingDirs_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    static void WriteText(const std::string& sPath, const std::string& sText)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sText;
    }
};

const char* const kSeed = "DELETE FROM business_parms; INSERT INTO business_parms (parm_id, effective_date, "
                          "group_commission, broker_commission, tax1, tax2, no_connection_charge) VALUES "
                          "(901, 1000, 0.1, 0.2, 7, 19, 5), (902, 2000, 0.1, 0.2, 7, 19, 5), (903, 2000, 0.3, 0.4, 7, 19, 5)";
const char* const kRows = "SELECT parm_id >= 900, effective_date, group_commission, broker_commission, tax1, tax2, "
                          "no_connection_charge FROM business_parms ORDER BY effective_date, parm_id";
const char* const kSeeded = "t|1000|0.1|0.2|7|19|5\nt|2000|0.1|0.2|7|19|5\nt|2000|0.3|0.4|7|19|5\n";

}  // namespace

// BusinessParm against the server, one case after another: inserts and
// updates each audited as the account manager, a failed second insert
// keeping the first, a date matching no row or several rows, no items.
TEST_F(OperBusinessBrandingServer, BusinessParmCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // Taxes of 100 or more fail in the database: the second insert's failure.
    ASSERT_TRUE(m_Install.Database().Exec(
        "ALTER TABLE business_parms ADD CONSTRAINT test_tax_limit CHECK (tax1 < 100)"));

    struct Case {
        const char* pszName;
        std::vector<BusinessParmList> items;
        int nOperation;
        int32_t nErrorType;  // 0: no error
        std::string sRows;
        std::string sAudit;  // "type|table_name|remark starts" a line
    };
    const std::vector<Case> cases = {
        {"two inserts", {Parm(5000, 0.5, 0.6, 8, 20), Parm(6000, 0.7, 0.8, 9, 21, 77)}, 0, 0,
         std::string(kSeeded) + "f|5000|0.5|0.6|8|20|0\nf|6000|0.7|0.8|9|21|0\n",
         "1|business_parms|Insert: \n1|business_parms|Insert: \n"},
        {"the second insert fails", {Parm(5000, 0.5, 0.6, 8, 20), Parm(6000, 0.7, 0.8, 150, 21)}, 0, 0x304,
         std::string(kSeeded) + "f|5000|0.5|0.6|8|20|0\n", "1|business_parms|Insert: \n"},
        {"no items", {}, 0, 0, kSeeded, ""},
        {"update a date of one row", {Parm(1000, 0.9, 0.95, 10, 22, 903)}, 1, 0,
         "t|1000|0.9|0.95|10|22|5\nt|2000|0.1|0.2|7|19|5\nt|2000|0.3|0.4|7|19|5\n", "3|business_parms|Update: \n"},
        {"update a date of two rows", {Parm(2000, 0.5, 0.5, 1, 2)}, 1, 0,
         "t|1000|0.1|0.2|7|19|5\nt|2000|0.5|0.5|1|2|5\nt|2000|0.5|0.5|1|2|5\n",
         "3|business_parms|Update: \n3|business_parms|Update: \n"},
        {"update a date of no row", {Parm(3000, 0.5, 0.5, 1, 2, 901)}, 1, 0, kSeeded, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(m_Install.Database().Exec(std::string("DELETE FROM qv_audit;") + kSeed));
        const BusinessParm_Response_Msg response = SendParms(manager, c.items, c.nOperation);
        EXPECT_EQ(response.m_Error.m_nType, c.nErrorType) << response.m_Error.m_sText;
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(Query(kRows), c.sRows);
        EXPECT_EQ(Query("SELECT type, table_name, substr(remark, 1, 8) FROM qv_audit WHERE userid = 'acctmgr' AND "
                        "table_id = 8 ORDER BY id"),
                  c.sAudit);
    }

    // The list: every row with its id, read by any operator; changes are the
    // account managers'.
    ASSERT_TRUE(m_Install.Database().Exec(std::string("DELETE FROM qv_audit;") + kSeed));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const BusinessParm_Response_Msg list = SendParms(viewer, {}, 2);
    ASSERT_EQ(list.m_Error.m_nNumber, 0) << list.m_Error.m_sText;
    std::string sListed;
    for (const BusinessParmList& item : list.m_Items)
        sListed += std::to_string(item.m_nParmId) + "|" + std::to_string(item.m_nEffectiveDate) + "|" +
                   std::to_string(item.m_dGroupCommission).substr(0, 3) + "|" +
                   std::to_string(item.m_dBrokerCommission).substr(0, 3) + "|" +
                   std::to_string(static_cast<int>(item.m_dTax1)) + "|" +
                   std::to_string(static_cast<int>(item.m_dTax2)) + "\n";
    EXPECT_EQ(sListed, "901|1000|0.1|0.2|7|19\n902|2000|0.1|0.2|7|19\n903|2000|0.3|0.4|7|19\n");
    for (int nOperation : {0, 1}) {
        const BusinessParm_Response_Msg refused = SendParms(viewer, {Parm(1000, 1, 1, 1, 1)}, nOperation);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    }
    EXPECT_EQ(Query(kRows), kSeeded);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

// BrandingDirs against the server: only folders of the upgrade directory
// with a "BrandingName" are listed, in byte order, texts cut to their
// fields; read fresh for each request; none is an empty list.
TEST_F(OperBusinessBrandingServer, BrandingDirsCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sUpgrade = m_Install.BackupRoot() + "/Upgrade/";
    auto listed = [&]() {
        const BrandingDirs_Response_Msg response = SendBrandingDirs(viewer, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sOut;
        for (const BrandingDirsList& item : response.m_Items)
            sOut += RecordFieldText(item.m_szDirName) + "=" + RecordFieldText(item.m_szBrandingName) + "\n";
        return sOut;
    };
    EXPECT_EQ(listed(), "");  // no upgrade directory yet

    const std::string sLong(200, 'n');
    WriteText(sUpgrade + "Default/description", "BrandingName: Standard\n");
    WriteText(sUpgrade + "acme/description", "brandingname:Acme Backup\n");
    WriteText(sUpgrade + "Long/description", "BrandingName: " + sLong + "\n");
    WriteText(sUpgrade + "NoName/description", "Other: 1\n");
    fs::create_directories(sUpgrade + "NoFile");
    WriteText(sUpgrade + "plain/branding.zip", "zip");
    WriteText(sUpgrade + "AFile", "BrandingName: not a folder\n");
    // Texts are cut to their fields: the branding name's 153 bytes are 50
    // characters on the wire.
    EXPECT_EQ(listed(), "Default=Standard\nLong=" + std::string(50, 'n') + "\nacme=Acme Backup\n");

    // A change between requests is seen by the next one.
    fs::remove_all(sUpgrade + "acme");
    WriteText(sUpgrade + "NoName/description", "BrandingName: Named now\n");
    const std::string sAfter = listed();
    EXPECT_NE(sAfter.find("NoName=Named now\n"), std::string::npos) << sAfter;
    EXPECT_EQ(sAfter.find("acme"), std::string::npos) << sAfter;
}

// Called as the billing link calls them, the bodies refuse the codes they
// do not serve themselves, touching nothing.
TEST(OperBusinessBrandingBodies, CodesTheBodiesDoNotServeAreInvalidOperations)
{
    BusinessParm_Request_Msg parms;
    parms.m_Items.push_back(Parm(1000, 1, 1, 1, 1));
    for (int nOperation : {-1, 3, 4}) {
        BusinessParm_Response_Msg response;
        EXPECT_EQ(OperOnBusinessParm(nullptr, nullptr, &parms, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(response.m_Items.empty());
    }
    BrandingDirs_Request_Msg dirs;
    for (int nOperation : {-1, 1, 2}) {
        BrandingDirs_Response_Msg response;
        EXPECT_EQ(OperOnBrandingDirs(nullptr, nullptr, &dirs, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(response.m_Items.empty());
    }
}

}  // namespace operbusinessbranding_pg
