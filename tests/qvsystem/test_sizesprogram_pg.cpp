// The size accounting in the real server program: at start-up the store
// loads and its library calculation runs on its own thread, giving client
// 20 the stored size of the one public file its two sets share (once) and
// sharing it out between the sets; the stop waits for that calculation and
// writes the client's row with its library size and maximum.
#include <gtest/gtest.h>

#include <string>

#include "common/waituntil.h"
#include "serverprogramfixture.h"

namespace sizesprogram_test {

class SizesProgramTest : public CServerProgramTest {
protected:
    SizesProgramTest() : CServerProgramTest("qvsizesprogram_") {}
};

TEST_F(SizesProgramTest, TheLibraryCalculationRunsAtStartAndTheStopWritesItsResult)
{
    Install();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(AddLoginClient());
    ASSERT_TRUE(Db().Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (20, 1, 1), (20, 2, 1)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO public_files (pub_id, qv_size) VALUES (1, 4096)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, "
                          "gen_id) VALUES (1, 1, 20, 1, 1, 1, 1, 1), (1, 1, 20, 2, 1, 1, 1, 1)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (20, 1, 100, 1000), "
                          "(20, 2, 50, 500)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, qv_max, prot_max) "
                          "VALUES (20, 150, 1500, 150, 1500)"));
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitUntil(
        [&] { return Db().Query("SELECT lib_size FROM qvset_size WHERE box_id = 20 ORDER BY req_id") ==
                     "2048\n2048\n"; },
        kServerRunDeadline))
        << Db().Query("SELECT req_id, lib_size FROM qvset_size") << ReadFile(ErrorFile());
    StopServer();
    EXPECT_EQ(Db().Query("SELECT qv_size, lib_size, qv_max, prot_max FROM qvbox_size WHERE box_id = 20"),
              "150|4096|4246|1500\n");
    EXPECT_EQ(Db().Query("SELECT req_id, qv_size FROM qvset_size WHERE box_id = 20 ORDER BY req_id"),
              "1|100\n2|50\n");
}

}  // namespace sizesprogram_test
