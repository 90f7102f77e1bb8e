// The customers' branding folders and the billing service's address
// (CustomerBrandingDir, BillingAddr) against the real server with logged-in
// consoles: the branding folders lie in the server's upgrade directory
// (the backup root's "Upgrade"); psql seeds customer and billing_server and
// reads them back after each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "qvsystem/operator/billing/operbillingaddr.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace opercustomerbranding_pg {

namespace {

namespace fs = std::filesystem;

CustomerBrandingDirList Folder(int64_t nAccountId, const char* pszAccountNum, const std::string& sFolder)
{
    CustomerBrandingDirList item;
    item.m_lAccountID = nAccountId;
    CopyRecordText(item.m_szAccountNum, pszAccountNum);
    item.m_sBrandingDir = sFolder;
    return item;
}

BillingAddrList Address(const char* pszIp, int64_t nStatus)
{
    BillingAddrList item;
    item.m_sIp = pszIp;
    item.m_nStatus = nStatus;
    return item;
}

const char* const kFolders = "SELECT account_id, account_num, branding_dir FROM customer ORDER BY account_id";
const char* const kSeeded = "1|A1|\n2|A2|Default\n3|A3|\n";

class OperCustomerBrandingServer : public COperatorServerTest {
protected:
    CustomerBrandingDir_Response_Msg SendFolders(COperatorConsole& console,
                                                 const std::vector<CustomerBrandingDirList>& items, int nOperation,
                                                 int64_t nListId = 0, const char* pszListNum = "")
    {
        CustomerBrandingDir_Request_Msg request;
        request.m_Header.m_lAccountID = nListId;
        CopyRecordText(request.m_Header.m_szAccountNum, pszListNum);
        for (const CustomerBrandingDirList& item : items)
            request.m_Items.push_back(item);
        CustomerBrandingDir_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    BillingAddr_Response_Msg SendAddress(COperatorConsole& console, const std::vector<BillingAddrList>& items,
                                         int nOperation)
    {
        BillingAddr_Request_Msg request;
        for (const BillingAddrList& item : items)
            request.m_Items.push_back(item);
        BillingAddr_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    static void WriteText(const std::string& sPath, const std::string& sText)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sText;
    }
};

std::string Listed(const CustomerBrandingDir_Response_Msg& response)
{
    std::string sOut;
    for (const CustomerBrandingDirList& item : response.m_Items)
        sOut += std::to_string(item.m_lAccountID) + "|" + RecordFieldText(item.m_szAccountNum) + "|" +
                item.m_sBrandingDir + "\n";
    return sOut;
}

}  // namespace

// CustomerBrandingDir against the server: an empty folder or one plain
// name is stored as it comes, whether the upgrade directory holds it or
// not; a path or a name that is no plain folder name is refused with
// nothing stored and ends the items; the customer by id, else by number;
// lists and rights.
TEST_F(OperCustomerBrandingServer, CustomerBrandingDirCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sUpgrade = m_Install.BackupRoot() + "/Upgrade/";
    WriteText(sUpgrade + "Default/description", "BrandingName: Standard\n");
    WriteText(sUpgrade + "acme/description", "BrandingName: Acme Backup\n");
    WriteText(sUpgrade + "NoName/description", "Other: 1\n");
    WriteText(sUpgrade + "description", "BrandingName: the directory itself\n");
    WriteText(sUpgrade + "acme/sub/description", "BrandingName: below a folder\n");
    Exec("INSERT INTO customer (account_id, account_num, branding_dir) VALUES (1, 'A1', ''), (2, 'A2', 'Default'), "
         "(3, 'A3', '')");

    // Refused names, each alone and as the first item of two: the error
    // names it, nothing is stored, the second item is not tried.
    const char* const kRefused[] = {"../x", "a/b", "acme/sub", ".", "..", "/", "acme\\x"};
    for (const char* pszName : kRefused) {
        const CustomerBrandingDir_Response_Msg refused =
            SendFolders(manager, {Folder(1, "", pszName), Folder(3, "", "acme")}, 0);
        EXPECT_TRUE(HasKey(refused.m_Error, "RODOZIRIZ_DIR_NOT_FOUND_ERR")) << pszName << ": "
                                                                            << refused.m_Error.m_sText;
        EXPECT_NE(refused.m_Error.m_sText.find(pszName), std::string::npos) << refused.m_Error.m_sText;
        EXPECT_EQ(Query(kFolders), kSeeded) << pszName;
    }

    // Listed names and the empty one are stored: by id when it is 1 or
    // more, else by number; a customer that is not there is no error.
    // The first refusal ends the items, the earlier ones stay.
    const CustomerBrandingDir_Response_Msg set = SendFolders(
        manager,
        {Folder(1, "A3", "acme"), Folder(0, "A3", "Default"), Folder(-5, "A2", ""), Folder(99, "", "acme"),
         Folder(2, "", "../Default"), Folder(2, "", "acme")},
        0);
    EXPECT_TRUE(HasKey(set.m_Error, "RODOZIRIZ_DIR_NOT_FOUND_ERR")) << set.m_Error.m_sText;
    EXPECT_EQ(Query(kFolders), "1|A1|acme\n2|A2|\n3|A3|Default\n");

    // No items change nothing.
    EXPECT_EQ(SendFolders(manager, {}, 0).m_Error.m_nNumber, 0);

    // Lists, for any operator: the id above 0 wins over the number.
    struct Listing {
        int64_t nId;
        const char* pszNum;
        const char* pszListed;
    };
    const Listing kListings[] = {
        {0, "", "1|A1|acme\n2|A2|\n3|A3|Default\n"},
        {3, "A1", "3|A3|Default\n"},
        {0, "A1", "1|A1|acme\n"},
        {-1, "A2", "2|A2|\n"},
        {0, "A9", ""},
    };
    for (const Listing& listing : kListings) {
        const CustomerBrandingDir_Response_Msg listed = SendFolders(viewer, {}, 1, listing.nId, listing.pszNum);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        EXPECT_EQ(Listed(listed), listing.pszListed) << listing.nId << " " << listing.pszNum;
    }

    // The set is the account managers'.
    const CustomerBrandingDir_Response_Msg refused = SendFolders(viewer, {Folder(2, "", "acme")}, 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(Query(kFolders), "1|A1|acme\n2|A2|\n3|A3|Default\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");

    // Names the upgrade directory does not hold (yet), or holds without a
    // display name, are stored unchanged.
    const CustomerBrandingDir_Response_Msg unlisted =
        SendFolders(manager, {Folder(1, "", "NotMadeYet"), Folder(2, "", "NoName"), Folder(3, "", "ACME")}, 0);
    EXPECT_EQ(unlisted.m_Error.m_nNumber, 0) << unlisted.m_Error.m_sText;
    EXPECT_EQ(Query(kFolders), "1|A1|NotMadeYet\n2|A2|NoName\n3|A3|ACME\n");
}

// BillingAddr against the server: the set is the administrator's and needs
// an item; the first set inserts the one row with status 0, the next
// rewrites address and status and keeps the billing link's cookie; every
// read answers 16 zero bytes for the cookie.
TEST_F(OperCustomerBrandingServer, BillingAddrCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const char* const kRows = "SELECT ip, status, encode(cookie, 'hex') FROM billing_server";

    BillingAddr_Response_Msg read = SendAddress(manager, {}, 1);
    EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_TRUE(read.m_Items.empty());

    EXPECT_TRUE(HasKey(SendAddress(root, {}, 0).m_Error, "QVERR_MISSING_PARAMETER"));
    EXPECT_TRUE(HasKey(SendAddress(manager, {Address("192.0.2.9", 1)}, 0).m_Error,
                       "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query(kRows), "");

    BillingAddr_Response_Msg set = SendAddress(root, {Address("192.0.2.1", 5), Address("192.0.2.2", 6)}, 0);
    EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Query(kRows), "192.0.2.1|0|\n");
    // The set opens the billing service's registration window (60 minutes).
    EXPECT_EQ(Query("SELECT register_until BETWEEN extract(epoch from now())::bigint + 3500 AND "
                    "extract(epoch from now())::bigint + 3600 FROM billing_server"),
              "t\n");

    // The billing link registers with its cookie; a set keeps it.
    Exec("UPDATE billing_server SET status = 1, cookie = '\\x0102030405060708090a0b0c0d0e0f10'::bytea");
    set = SendAddress(root, {Address("192.0.2.7", 3)}, 0);
    EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Query(kRows), "192.0.2.7|3|0102030405060708090a0b0c0d0e0f10\n");

    read = SendAddress(manager, {}, 1);
    EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_EQ(read.m_Items[0].m_sIp, "192.0.2.7");
    EXPECT_EQ(read.m_Items[0].m_nStatus, 3);
    ASSERT_EQ(read.m_Items[0].m_nCookieLength, kBillingCookieSent);
    EXPECT_EQ(std::string(read.m_Items[0].m_Cookie, kBillingCookieSent), std::string(kBillingCookieSent, '\0'));
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

// Called as the billing link calls them, the bodies refuse the codes they
// do not serve, touching nothing.
TEST(OperCustomerBrandingBodies, CodesTheBodiesDoNotServeAreInvalidOperations)
{
    CustomerBrandingDir_Request_Msg folders;
    folders.m_Items.push_back(Folder(1, "", "acme"));
    BillingAddr_Request_Msg address;
    address.m_Items.push_back(Address("192.0.2.1", 0));
    for (int nOperation : {-1, 2, 3}) {
        CustomerBrandingDir_Response_Msg folderResponse;
        EXPECT_EQ(OperOnCustomerBrandingDir(nullptr, nullptr, &folders, &folderResponse, nOperation), 0);
        EXPECT_TRUE(HasKey(folderResponse.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        BillingAddr_Response_Msg addressResponse;
        EXPECT_EQ(OperOnBillingAddr(nullptr, nullptr, &address, &addressResponse, nOperation), 0);
        EXPECT_TRUE(HasKey(addressResponse.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(addressResponse.m_Items.empty());
    }
}

}  // namespace opercustomerbranding_pg
