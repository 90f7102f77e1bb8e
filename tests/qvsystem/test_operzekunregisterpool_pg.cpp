// Ending the archiver registration while the archiving link's pool holds a
// live link, one with room or one used by its eight holders, is refused and
// changes nothing; once the link has gone the same
// request ends the registration.  In the test's process: a pooled link to
// the scripted archiving server (common/zekarchiver/) over real loopback
// sockets, the registration in a temporary zek_server of the test database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekregistrationmessages.h"
#include "qvsystem/operator/archiving/operzekregister.h"
#include "api/managerhandler.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekprotocol.h"

namespace operzekunregisterpool_pg {
namespace {

class OperZekUnregisterPool : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("zek_server");
        ShadowTable("archive_request");
        ShadowTable("qv_audit");
        // An application run earlier in this process leaves the archiving
        // links' handler stopped.
        if (g_zekManagerHandler.IsStopping())
            g_zekManagerHandler.Reset();
        ASSERT_TRUE(m_Archiver.Start());
        const Bytes cookie(16, 0x33);
        m_Archiver.AddSystem(7, "this node", cookie);
        CTestZekArchiver::InstallTestKey();
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(m_Archiver.Port()) + ", 7, decode('" + ToHex(cookie) + "', 'hex'), 1)");
    }
    void TearDown() override
    {
        SetZekArchiverPublicKey({}, {});
        m_Archiver.Stop();
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        CPgTestFixture::TearDown();
    }
    CApiError Unregister()
    {
        ZekRegister_Request_Msg request;
        ZekRegister_Response_Msg response;
        EXPECT_EQ(OperOnZekRegister(nullptr, nullptr, &request, &response, 1), 0);
        return response.m_Error;
    }

    CTestZekArchiver m_Archiver;
};

}  // namespace

TEST_F(OperZekUnregisterPool, RefusedWhileAPooledLinkLivesAndDoneOnceItHasGone)
{
    {
        // One holder, then the eight a link serves: the pool has no room
        // left, and the link still lives.
        std::vector<std::shared_ptr<CZekArchiverConnection>> holders;
        for (int nHolders = 1; nHolders <= 8; ++nHolders) {
            std::shared_ptr<CZekArchiverConnection> pConnection;
            CApiError error;
            ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, false)) << error.m_sText;
            holders.push_back(pConnection);
            if (nHolders != 1 && nHolders != 8)
                continue;
            SCOPED_TRACE(nHolders);
            EXPECT_EQ(HasPooledZekArchiverConnection(), nHolders == 1);
            EXPECT_TRUE(HasKey(Unregister(), "QVERR_CANNOT_UNREGISTER_ZEK"));
            EXPECT_EQ(Rows("SELECT zekactive FROM zek_server", 1), "1\n");
            EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
        }
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), 1u) << "the eight share one link";
    }
    EXPECT_FALSE(HasPooledZekArchiverConnection());
    const CApiError ended = Unregister();
    EXPECT_EQ(ended.m_nNumber, 0) << ended.m_sText;
    EXPECT_EQ(Rows("SELECT zekactive FROM zek_server", 1), "0\n");
    EXPECT_EQ(Rows("SELECT table_id FROM qv_audit", 1), "20\n");
}

}  // namespace operzekunregisterpool_pg
