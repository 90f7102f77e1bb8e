// The server's directory browsing (QvSGetDirs 4384/1) on the real server
// program through logged-in consoles, over a tmpfs the test mounts (skipped
// where it cannot mount): the mounts with the tmpfs's kind, the
// subdirectories and the entries of a directory (a link to a directory
// listed as one, a pipe and a socket as other entries, a dangling link left
// out), a plain file refused as a directory, the network root, and the
// refusals: the data operator, a path with "..", an unknown operation.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace operbrowse_pg {

namespace {

constexpr int kMounts = 0, kDirs = 1, kEntries = 2, kShares = 3;

// The answer as "path: name kind, ..." (items sorted); the error into pError.
std::string Browse(COperatorConsole& console, int nOperation, const std::string& sPath, CApiError& error)
{
    QvSGetDirs_Request_Msg request;
    request.m_Header.m_sPath = sPath;
    QvSGetDirs_Response_Msg response;
    error = console.Call(request, response, nOperation);
    std::vector<std::string> items;
    for (const QvSGetDirsList& item : response.m_Items)
        items.push_back(item.m_sName + " " + std::to_string(item.m_nKind));
    std::sort(items.begin(), items.end());
    std::string s = response.m_Header.m_sPath + ":";
    for (const std::string& item : items)
        s += " " + item + ",";
    return s;
}

class BrowseServer : public COperatorServerTest {
protected:
    // The server stops before the case's tmpfs goes.
    void TearDown() override
    {
        COperatorServerTest::TearDown();
        if (m_nSocket >= 0)
            close(m_nSocket);
        if (!m_sMount.empty())
            umount2(m_sMount.c_str(), MNT_DETACH);
    }
    std::string m_sMount;
    int m_nSocket = -1;
};

} // namespace

TEST_F(BrowseServer, MountsDirectoriesAndEntriesOfATmpfsForTheAdministratorOnly)
{
    const std::string sDir = Path("browsed");
    ASSERT_EQ(mkdir(sDir.c_str(), 0700), 0);
    if (mount("tmpfs", sDir.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount tmpfs on " << sDir << " (needs root)";
    m_sMount = sDir;
    char* pResolved = realpath(sDir.c_str(), nullptr);
    ASSERT_NE(pResolved, nullptr);
    const std::string sMount = pResolved;
    free(pResolved);
    ASSERT_EQ(mkdir((sMount + "/sub").c_str(), 0700), 0);
    std::ofstream(sMount + "/plain") << "a file";
    ASSERT_EQ(symlink((sMount + "/sub").c_str(), (sMount + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((sMount + "/gone").c_str(), (sMount + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((sMount + "/pipe").c_str(), 0600), 0);
    m_nSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(m_nSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sSocket = sMount + "/sock";
    ASSERT_LT(sSocket.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sSocket.c_str());
    ASSERT_EQ(bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The mounts: the tmpfs with its kind; the answer's path as asked,
    // with one separator, or empty.
    CApiError error;
    for (const char* pszPath : {"", "/srv", "/srv/"}) {
        SCOPED_TRACE(pszPath);
        const std::string sAnswer = Browse(root, kMounts, pszPath, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        const std::string sPath = *pszPath == '\0' ? "" : "/srv/";
        EXPECT_EQ(sAnswer.substr(0, sPath.size() + 1), sPath + ":");
        EXPECT_NE(sAnswer.find(" " + sMount + " 6,"), std::string::npos) << sAnswer;
    }

    struct Case {
        int nOperation;
        std::string sPath;
        std::string sAnswer;  // empty: the error
        const char* pszKey;
        std::string sArgument;  // in the error's text
    };
    const Case kCases[] = {
        {kDirs, sMount, sMount + "/: linkdir 17, sub 17,", nullptr, ""},
        {kDirs, sMount + "/", sMount + "/: linkdir 17, sub 17,", nullptr, ""},
        {kEntries, sMount, sMount + "/: linkdir 17, pipe 19, plain 19, sock 19, sub 17,", nullptr, ""},
        {kEntries, sMount + "/sub", sMount + "/sub/:", nullptr, ""},
        {kDirs, sMount + "/plain", "", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/plain/"},
        {kEntries, sMount + "/plain", "", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/plain"},
        {kDirs, sMount + "/nothing", "", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/nothing/"},
        {kDirs, sMount + "/sub/..", "", "QVERR_BROWSE_PATH_REFUSED", ""},
        {kEntries, "relative", "", "QVERR_BROWSE_PATH_REFUSED", ""},
        {kShares, sMount, "\\\\:", nullptr, ""},
        {4, sMount, "", "QVERR_INVALID_OPERATION", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nOperation) + " " + c.sPath);
        const std::string sAnswer = Browse(root, c.nOperation, c.sPath, error);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            EXPECT_EQ(sAnswer, c.sAnswer);
            continue;
        }
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_EQ(sAnswer, ":") << "no items, no path";
        if (!c.sArgument.empty()) {
            EXPECT_NE(error.m_sText.find(c.sArgument), std::string::npos) << error.m_sText;
        }
    }

    // The data operator: refused for every operation.
    for (int nOperation = kMounts; nOperation <= kShares; ++nOperation) {
        SCOPED_TRACE(nOperation);
        EXPECT_EQ(Browse(data, nOperation, sMount, error), ":");
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << error.m_sText;
    }
}

} // namespace operbrowse_pg
