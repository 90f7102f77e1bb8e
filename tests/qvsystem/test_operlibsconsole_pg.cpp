// QvLibs from consoles of the real server program: a log viewer reads the
// library totals (PostgreSQL's aggregate over the same rows) and is refused
// the invalidation and the clean-up, which change nothing; a data operator
// invalidates a library file and starts the clean-up; a second clean-up
// while the first still runs is refused, and one after its end starts.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/tablehold.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/librarylistmessages.h"

namespace operlibsconsole_pg {

namespace {

class OperLibsConsolePg : public COperatorServerTest {
protected:
    static QvLibs_Response_Msg Ask(COperatorConsole& console, int64_t nKind, int64_t nLibrary, int nOperation)
    {
        QvLibs_Request_Msg request;
        request.m_Header.m_nKind = nKind;
        request.m_Header.m_nMaxItems = nLibrary;
        QvLibs_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
};

} // namespace

TEST_F(OperLibsConsolePg, AViewerReadsTheTotalsADataOperatorInvalidatesAndCleansUp)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query("INSERT INTO public_files (pub_id, account_id, box_id, status, pub_date, file_size, qv_size) VALUES "
          "(9101, 0, 0, 1, 5, 1500, 700), (9102, 0, 0, 1, 6, 2500, NULL)");
    const std::string sFiles = "SELECT pub_id, status, pub_date FROM public_files ORDER BY pub_id";
    const std::string sBefore = Query(sFiles);

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const QvLibs_Response_Msg totals = Ask(viewer, 0, 0, 0);
    ASSERT_EQ(totals.m_Error.m_nNumber, 0) << totals.m_Error.m_sText;
    ASSERT_EQ(totals.m_Items.size(), 1u);
    const QvLibsList& row = totals.m_Items[0];
    EXPECT_EQ(std::to_string(static_cast<int64_t>(row.m_dFileSize)) + "|" +
                  std::to_string(static_cast<int64_t>(row.m_dStoredSizeOrUsers)) + "|" +
                  std::to_string(row.m_nFileCount) + "\n",
              Query("SELECT SUM(file_size)::bigint, SUM(COALESCE(qv_size, 0))::bigint, COUNT(*) FROM public_files "
                    "WHERE account_id = 0 AND box_id = 0"));
    const struct {
        const char* pszCase;
        int64_t nKind;
        int nOperation;
    } refusals[] = {{"invalidation", 0, 1}, {"clean-up", 6, 0}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.pszCase);
        const QvLibs_Response_Msg refused = Ask(viewer, c.nKind, 9101, c.nOperation);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
        EXPECT_EQ(Query(sFiles), sBefore);
    }

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const QvLibs_Response_Msg invalidated = Ask(data, 0, 9101, 1);
    EXPECT_EQ(invalidated.m_Error.m_nNumber, 0) << invalidated.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT status, pub_date > 6 FROM public_files WHERE pub_id IN (9101, 9102) ORDER BY pub_id"),
              "0|t\n1|f\n");
    const QvLibs_Response_Msg started = Ask(data, 6, 0, 0);
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
}

// The first clean-up is kept running by a transaction of the test that
// holds public_files exclusively: the clean-up waits on it with the library
// lock taken.  Meanwhile every further clean-up is refused with the
// director's lock refusal, for the data operator and the administrator
// alike; once the transaction ends and the first clean-up is done, the
// next one starts.
TEST_F(OperLibsConsolePg, ASecondCleanUpIsRefusedWhileTheFirstRuns)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CTableHold hold(m_Install.Database(), "public_files");
    ASSERT_TRUE(hold.IsHeld());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const QvLibs_Response_Msg first = Ask(data, 6, 0, 0);
    ASSERT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    // The clean-up waits for public_files.
    ASSERT_TRUE(WaitUntil([&] { return Query(CTableHold::WaitersOn("public_files")) == "1\n"; }, kServerDeadline));

    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
    } seconds[] = {{"data operator", &data}, {"administrator", &root}};
    for (const auto& c : seconds) {
        SCOPED_TRACE(c.pszCase);
        const QvLibs_Response_Msg second = Ask(*c.pConsole, 6, 0, 0);
        EXPECT_TRUE(HasKey(second.m_Error, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << second.m_Error.m_sText;
    }

    hold.Release();
    EXPECT_TRUE(WaitUntil([&] { return Ask(data, 6, 0, 0).m_Error.m_nNumber == 0; }, kServerDeadline));
}

} // namespace operlibsconsole_pg
