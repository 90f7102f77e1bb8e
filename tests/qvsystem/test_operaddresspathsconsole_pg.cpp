// ServiceAddress and StoragePathConvert from consoles of the real server
// program, a stand-alone server with an "External IP Addr" of its own: a
// viewer is answered with the server's address, and with the names of a
// stored path that the database and a set description on the server's
// storage location know; an overlong path is refused with nothing listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "qvsystem/operator/storage/storagepath.h"

namespace operaddresspathsconsole_pg {

class OperAddressPathsServer : public COperatorServerTest {};

TEST_F(OperAddressPathsServer, AViewerGetsTheServersAddressAndTheNamesOfAStoredPath)
{
    m_sConfigLines = "External IP Addr : 192.0.2.44\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
    // The set's description on the server's first storage location.
    std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
        sRoot.pop_back();
    ASSERT_FALSE(sRoot.empty());
    CDirDesc desc(nullptr);
    desc.text1 = "Docs";
    const std::vector<unsigned char> file = desc.BuildFile(3);
    std::filesystem::create_directories(sRoot + "/data/1/11/21/1");
    WriteFileBytes(sRoot + "/data/1/11/21/1/_dirdesc", std::string(file.begin(), file.end()));

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    ServiceAddress_Request_Msg addressAsk;
    ServiceAddress_Response_Msg addresses;
    ASSERT_EQ(viewer.Call(addressAsk, addresses, 0).m_nNumber, 0) << addresses.m_Error.m_sText;
    ASSERT_EQ(addresses.m_Items.size(), 1u);
    EXPECT_EQ(addresses.m_Items[0].m_nNodeId, 0);
    EXPECT_EQ(addresses.m_Items[0].m_sExternalAddress, "192.0.2.44");

    StoragePathConvert_Request_Msg pathAsk;
    for (const std::string& sPath : {std::string("data/1/11/21/1/3/1/8/9.2"), std::string("no numbers")}) {
        StoragePathConvertList item;
        item.m_sPath = sPath;
        pathAsk.m_Items.push_back(item);
    }
    StoragePathConvert_Response_Msg names;
    ASSERT_EQ(viewer.Call(pathAsk, names, 0).m_nNumber, 0) << names.m_Error.m_sText;
    ASSERT_EQ(names.m_Items.size(), 2u);
    EXPECT_EQ(names.m_Items[0].m_sPath, "data/1/11/21/1/3/1/8/9.2");
    EXPECT_STREQ(names.m_Items[0].m_szAccountNum, "A011");
    EXPECT_STREQ(names.m_Items[0].m_szCustomerName, "Acme");
    EXPECT_STREQ(names.m_Items[0].m_szBoxSerial, "QV000021");
    EXPECT_STREQ(names.m_Items[0].m_szSetName, "Docs");
    EXPECT_STREQ(names.m_Items[0].m_szDirName, "");
    EXPECT_EQ(names.m_Items[0].m_nItemNumber, 0);
    EXPECT_EQ(names.m_Items[1].m_sPath, "no numbers");
    EXPECT_STREQ(names.m_Items[1].m_szAccountNum, "");

    StoragePathConvert_Request_Msg overlong;
    StoragePathConvertList item;
    item.m_sPath = std::string(kStoragePathLimit + 1, '1');
    overlong.m_Items.push_back(item);
    StoragePathConvert_Response_Msg refused;
    EXPECT_TRUE(HasKey(viewer.Call(overlong, refused, 0), "QVERR_FAILED_TO_PARSE_PATH")) << refused.m_Error.m_sText;
    EXPECT_EQ(refused.m_Items.size(), 0u);
    // The console is still in step.
    ServiceAddress_Response_Msg again;
    EXPECT_EQ(viewer.Call(addressAsk, again, 0).m_nNumber, 0) << again.m_Error.m_sText;
    EXPECT_EQ(again.m_Items.size(), 1u);
}

}  // namespace operaddresspathsconsole_pg
