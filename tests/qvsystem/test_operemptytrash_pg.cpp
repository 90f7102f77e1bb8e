// EmptyTrash on a single real server program: operation 0 answers the
// stored configuration value 82; a start runs here whatever node it names,
// removes only the ".DEL_" entries trashed before the cut-off and names
// who asked (the operator and the address, or the operator's own text).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace operemptytrash_pg {
namespace {

namespace fs = std::filesystem;

// Runs() filters connection_log on this session_type, so a row of another kind of session cannot
// be mistaken for a trash run.
constexpr int kEmptyTrashSessionType = 16;

class OperEmptyTrashPg : public COperatorServerTest {
protected:
    // The result of Call is dropped here, so the tests judge a request by m_Error in the returned
    // response. Arguments left out go as 0 or as empty text, and an empty sBy leaves the naming of
    // the asker to the server.
    static EmptyTrash_Response_Msg Ask(COperatorConsole& console, int nOperation, int64_t nNode = 0,
                                       int64_t nLocation = 0, int64_t nDays = 0, const std::string& sBy = "")
    {
        EmptyTrash_Request_Msg request;
        request.m_Header.m_nNodeId = nNode;
        request.m_Header.m_nLocationId = nLocation;
        request.m_Header.m_nDays = nDays;
        request.m_Header.m_sRequestedBy = sBy;
        EmptyTrash_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // Only sessions with an end time count, so once a row shows up the run is over and its effect
    // on the files can be checked. The rows are sorted by description, not by time, so a later run
    // has to be found by its text and not by its position.
    std::string Runs()
    {
        return Query("SELECT description FROM connection_log WHERE session_type = " +
                     std::to_string(kEmptyTrashSessionType) + " AND end_session_time IS NOT NULL ORDER BY 1");
    }
};

} // namespace

TEST_F(OperEmptyTrashPg, TheStoredValueIsAnsweredAndALocalStartRemovesOnlyOldTrashNamingWhoAsked)
{
    StartServer(0, false, {}, ", (82, '11')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const EmptyTrash_Response_Msg value = Ask(data, 0);
    EXPECT_EQ(value.m_Error.m_nNumber, 0) << value.m_Error.m_sText;
    EXPECT_EQ(value.m_Header.m_nValue, 11);

    const std::string sLocationId = QueryText("SELECT id FROM storage_locations ORDER BY id LIMIT 1");
    std::string sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    // The emptiness test comes first because back() on an empty string is undefined. A root with
    // or without its final slash then gives the same paths below.
    if (sRoot.empty() || sRoot.back() != '/')
        sRoot += '/';
    fs::create_directories(sRoot + "trash/set");
    char szToday[32];
    const time_t tNow = time(nullptr);
    struct tm local {};
    localtime_r(&tNow, &local);
    // The format gives 14 digits of local time, and the "001" added below makes 17, the same form
    // as 20200101120000001 in the old entry's name.
    strftime(szToday, sizeof szToday, "%Y%m%d%H%M%S", &local);
    // All three files are written at the same moment, so their file times cannot tell them apart.
    // Only the stamp in the name marks the first as old, and the third has no ".DEL_" mark at all.
    const std::string sOld = sRoot + "trash/set/old.dat.DEL_20200101120000001";
    const std::string sToday = sRoot + "trash/set/new.dat.DEL_" + std::string(szToday) + "001";
    const std::string sPlain = sRoot + "trash/set/plain.dat";
    std::ofstream(sOld) << "old";
    std::ofstream(sToday) << "new";
    std::ofstream(sPlain) << "not trashed";

    // A single server runs the start itself, whatever node it names.
    const EmptyTrash_Response_Msg started = Ask(data, 1, 5, std::stoll(sLocationId), 0);
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    // The answer to the start does not show that the files are gone, so the ended run is awaited
    // before the three existence checks.
    EXPECT_TRUE(WaitUntil([&] { return !Runs().empty(); }, kServerDeadline));
    EXPECT_FALSE(fs::exists(sOld));
    EXPECT_TRUE(fs::exists(sToday));
    EXPECT_TRUE(fs::exists(sPlain));
    EXPECT_NE(Runs().find("dataop - "), std::string::npos) << Runs();

    const EmptyTrash_Response_Msg named = Ask(data, 1, 0, std::stoll(sLocationId), 0, "night shift");
    EXPECT_EQ(named.m_Error.m_nNumber, 0) << named.m_Error.m_sText;
    // The first run's row is still in the table, so waiting for a non-empty result would succeed
    // at once; the wait is for the new text instead.
    EXPECT_TRUE(WaitUntil([&] { return Runs().find("night shift") != std::string::npos; }, kServerDeadline))
        << Runs();

    // A location the server lacks, an unknown operation, a viewer.
    EXPECT_NE(Ask(data, 1, 0, 9999).m_Error.m_nNumber, 0);
    EXPECT_EQ(Ask(data, 2).m_Error.m_nNumber != 0, true);
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The location is the valid one used above, so the refusal comes from the user and not from
    // the request's data.
    EXPECT_EQ(Ask(viewer, 1, 0, std::stoll(sLocationId)).m_Error.m_nNumber,
              KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
}

} // namespace operemptytrash_pg
