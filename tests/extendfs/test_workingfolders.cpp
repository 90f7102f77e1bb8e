// A storage location's own working folders, "tmp" (files being written)
// and "trash", lie below its root beside the stored tree: no call that maps
// a logical path reaches them, whether it reads, lists, creates, moves or
// removes, and whatever lies in them stays as it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "extendfs/extfspath.h"
#include "extendfs/storedfilewriter.h"
#include "extfsfixture.h"
#include "ombrixapi/apierror.h"

namespace workingfolders_test {

using WorkingFoldersTest = ExtFSTest;

// Tries the manager's calls with paths in or at the working folders and expects each to be
// refused, then compares the disk with what was put there. The whole run is done with one location
// and again with two, as the answer must not depend on their number. Each pass builds its own
// files and removes the roots at its end.
TEST_F(WorkingFoldersTest, NoMappedPathReachesTmpOrTrash)
{
    for (const std::vector<int64_t>& ids : {std::vector<int64_t>{1}, std::vector<int64_t>{1, 2}}) {
        SCOPED_TRACE(std::to_string(ids.size()) + " location(s)");
        UseLocations(ids);
        PutFile(1, "tmp/partial", "being written");
        PutFile(1, "trash/data/old.DEL_20240101000000001", "trashed");
        PutFile(1, "data/f", "stored");
        PutDir(1, "data/d");
        // A real file to import, so that the refusal can come only from the destination path.
        const std::string sImport = Path("import");
        std::ofstream(sImport) << "imported";

        for (const char* pszPath : {"tmp/partial", "tmp", "tmp/", "trash/data/old.DEL_20240101000000001", "trash"}) {
            SCOPED_TRACE(pszPath);
            // A path one level below the probe, for calls that create something: "tmp" and "tmp/"
            // both give tmp/x, and "tmp/partial" gives tmp/partial/x.
            const std::string sIn = std::string(pszPath) + (pszPath[std::strlen(pszPath) - 1] == '/' ? "" : "/x");
            // EINVAL tells a refused path from one looked up and not found, which would be ENOENT.
            auto refused = [&](const CApiError& error) {
                EXPECT_EQ(error.m_nNumber, EINVAL) << error.m_sText;
            };
            CApiError error;
            extendfs::ExtendBinaryFile* pFile =
                m_Manager.OpenFile(pszPath, extendfs::ExtendBinaryFile::FLAG_READ, error);
            EXPECT_EQ(pFile, nullptr);
            if (pFile != nullptr)
                pFile->Release();
            refused(error);
            // Cleared before each further call; otherwise the EINVAL of the last one would satisfy
            // the next check.
            error.Clear();
            std::unique_ptr<extendfs::CStoredFileWriter> pWriter(m_Manager.CreateFile(sIn.c_str(), 1, error));
            EXPECT_EQ(pWriter, nullptr);
            refused(error);
            error.Clear();
            // The temporary file named here does exist, so only the logical path is left as a
            // reason to refuse.
            std::unique_ptr<extendfs::CStoredFileWriter> pResumed(
                m_Manager.ResumeFile(pszPath, true, error, 1, OnLocation(1, "tmp/partial"), 0));
            EXPECT_EQ(pResumed, nullptr);
            refused(error);
            error.Clear();
            EXPECT_EQ(m_Manager.ListDirectory(pszPath, error, extendfs::g_DefaultScanModeInfo, nullptr), nullptr);
            refused(error);
            error.Clear();
            std::vector<std::string> names;
            EXPECT_FALSE(m_Manager.ListDirectory(pszPath, names, error));
            refused(error);
            error.Clear();
            extendfs::CExtendFSManager::EntryStat stat;
            EXPECT_FALSE(m_Manager.GetFileStat(pszPath, stat, error));
            refused(error);
            error.Clear();
            // Here only the answer "does not exist" is checked, not an error number.
            EXPECT_FALSE(m_Manager.CheckExists(pszPath, error));
            error.Clear();
            EXPECT_FALSE(m_Manager.TruncateFile(pszPath, 0, error));
            refused(error);
            error.Clear();
            EXPECT_FALSE(m_Manager.ImportEntry(sIn.c_str(), sImport, 1, error, 1, 8));
            refused(error);
            // Gathers the errors of all the calls below, which are checked together after the last
            // one.
            CSimpleErrorHolder holder;
            EXPECT_FALSE(m_Manager.CreateDirectory(sIn.c_str(), &holder, 0, 0, false));
            EXPECT_FALSE(m_Manager.DeleteFile(pszPath, &holder));
            EXPECT_FALSE(m_Manager.RemoveTree(pszPath, &holder));
            // The new name comes first. The pairs try both directions: taking an entry out of a
            // working folder to data/taken, and moving a stored one into it.
            EXPECT_FALSE(m_Manager.RenameEntry("data/taken", pszPath, &holder));
            EXPECT_FALSE(m_Manager.RenameEntry(sIn.c_str(), "data/f", &holder));
            EXPECT_FALSE(m_Manager.MoveEntry("data/taken", pszPath, &holder));
            EXPECT_FALSE(m_Manager.MoveTree(sIn.c_str(), "data/d", &holder));
            // Needed because the loop after it would pass on an empty list.
            EXPECT_FALSE(holder.m_Errors.empty());
            for (const CApiError& failure : holder.m_Errors)
                refused(failure);
        }
        EXPECT_EQ(ReadFile(OnLocation(1, "tmp/partial")), "being written");
        EXPECT_EQ(ReadFile(OnLocation(1, "trash/data/old.DEL_20240101000000001")), "trashed");
        EXPECT_EQ(ReadFile(OnLocation(1, "data/f")), "stored");
        EXPECT_TRUE(Exists(OnLocation(1, "data/d")));
        // Nothing in the test creates data/taken, so its presence would mean that a rename or move
        // had gone through.
        EXPECT_FALSE(Exists(OnLocation(1, "data/taken")));
        EXPECT_FALSE(Exists(OnLocation(1, "tmp/x")));
        EXPECT_FALSE(Exists(OnLocation(1, "trash/x")));
        // Only "partial" may be there: a refused CreateFile must not leave a temporary file
        // behind.
        EXPECT_EQ(CountEntries(OnLocation(1, "tmp")), 1u);

        // Names that only begin alike, or lie deeper, are stored paths.
        CApiError error;
        // Only a whole first component counts: "tmpx" and "trashcan" merely start alike, and in
        // data/tmp/a the name stands at the second level.
        for (const char* pszPath : {"tmpx", "trashcan/a", "data/tmp/a", "data/trash"})
            EXPECT_TRUE(extendfs::CheckLogicalPath(pszPath, false, error)) << pszPath << " " << error.m_sText;
        // The next pass uses location 1 again and must not find this pass's files.
        std::filesystem::remove_all(Root(1));
        if (ids.size() > 1)
            std::filesystem::remove_all(Root(2));
    }
}

}  // namespace workingfolders_test
