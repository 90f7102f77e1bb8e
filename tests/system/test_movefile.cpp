// Moving and renaming with a reporting holder on real files: across
// directories, over an existing destination, across devices (a rename that
// fails with EXDEV), and every refusal handed to the holder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "system/streams/movefile.h"

namespace {

namespace fs = std::filesystem;

// Runs MoveOrRenameFile on real files below a temporary directory and checks both what it returns
// and what is left on disk at each path. The fixture makes "from" and "to" before a test starts,
// and PutFile fills them. A device boundary is imitated by a fault injector that makes the rename
// fail with EXDEV. The last argument chooses move or rename, and a refusal has to arrive in the
// holder as a single error.
void PutFile(const std::string& sPath, const std::string& sData)
{
    std::ofstream(sPath, std::ios::binary) << sData;
}

class MoveFile : public ::testing::Test, protected CTestDir {
protected:
    MoveFile() : CTestDir("qvmovefile_test_") {}
    void SetUp() override
    {
        // A fatal failure here also keeps the test body from running, so no test works below a
        // directory that was not made.
        ASSERT_TRUE(IsCreated());
        fs::create_directories(Path("from"));
        fs::create_directories(Path("to"));
    }
};

}  // namespace

TEST_F(MoveFile, RenamesAndMovesAcrossDirectories)
{
    for (bool bMove : {false, true}) {
        SCOPED_TRACE(bMove ? "move" : "rename");
        PutFile(Path("from/f"), "contents");
        PutFile(Path("to/g"), "old");  // replaced
        CSimpleErrorHolder holder;
        EXPECT_TRUE(MoveOrRenameFile(Path("to/g"), Path("from/f"), &holder, bMove));
        EXPECT_TRUE(holder.m_Errors.empty());
        EXPECT_FALSE(fs::exists(Path("from/f")));
        EXPECT_EQ(ReadFile(Path("to/g")), "contents");

        // A directory with its contents.
        fs::create_directories(Path("from/dir/sub"));
        PutFile(Path("from/dir/sub/x"), "x");
        EXPECT_TRUE(MoveOrRenameFile(Path("to/dir"), Path("from/dir"), &holder, bMove));
        EXPECT_EQ(ReadFile(Path("to/dir/sub/x")), "x");
        EXPECT_FALSE(fs::exists(Path("from/dir")));
        // The second pass puts a directory at the same destination, and a rename cannot replace a
        // directory that still has contents.
        fs::remove_all(Path("to/dir"));
    }
}

// A rename that the system refuses across devices: the move copies and
// deletes the source, the plain rename fails and leaves the source.
TEST_F(MoveFile, OnlyTheMoveCrossesDevices)
{
    PutFile(Path("from/f"), "contents");
    platformfs::CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Rename, 1, EXDEV);
    CSimpleErrorHolder holder;
    EXPECT_FALSE(MoveOrRenameFile(Path("to/f"), Path("from/f"), &holder, false));
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, EXDEV);
    EXPECT_EQ(ReadFile(Path("from/f")), "contents");
    EXPECT_FALSE(fs::exists(Path("to/f")));

    // Armed anew, so the move meets the same EXDEV that ended the plain rename.
    faults.Arm(FSFaultKind::Rename, 1, EXDEV);
    EXPECT_TRUE(MoveOrRenameFile(Path("to/f"), Path("from/f"), &holder, true));
    // Without this check a rename that simply succeeded would satisfy the other expectations, and
    // the copy would go untested.
    EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
    EXPECT_EQ(ReadFile(Path("to/f")), "contents");
    EXPECT_FALSE(fs::exists(Path("from/f")));
}

TEST_F(MoveFile, FailuresGoToTheHolder)
{
    PutFile(Path("from/f"), "contents");
    const struct {
        const char* pszCase;
        std::string sDestination;
        std::string sSource;
        int64_t nNumber;
        // Text the message must contain. Both missing cases give ENOENT, so the path is what tells
        // a missing source from a missing destination directory.
        std::string sNamed;
    } cases[] = {
        {"missing source", Path("to/g"), Path("from/missing"), ENOENT, Path("from/missing")},
        {"missing destination directory", Path("nodir/g"), Path("from/f"), ENOENT, Path("nodir/g")},
        {"relative source", Path("to/g"), "from/f", 105650, "'from/f'"},
        {"relative destination", "to/g", Path("from/f"), 105650, "'to/g'"},
        {"empty destination", "", Path("from/f"), 105650, "''"},
    };
    for (bool bMove : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszCase) + (bMove ? " (move)" : " (rename)"));
            CSimpleErrorHolder holder;
            EXPECT_FALSE(MoveOrRenameFile(c.sDestination, c.sSource, &holder, bMove));
            ASSERT_EQ(holder.m_Errors.size(), 1u);
            EXPECT_EQ(holder.m_Errors[0].m_nNumber, c.nNumber) << holder.m_Errors[0].m_sText;
            EXPECT_NE(holder.m_Errors[0].m_sText.find(c.sNamed), std::string::npos)
                << holder.m_Errors[0].m_sText;
            // The holder is optional: the same refusal without one must still return false.
            EXPECT_FALSE(MoveOrRenameFile(c.sDestination, c.sSource, nullptr, bMove));
        }
    }
    // Each refused call above must have left the source as it was.
    EXPECT_EQ(ReadFile(Path("from/f")), "contents");
    EXPECT_FALSE(fs::exists(Path("to/g")));
}
