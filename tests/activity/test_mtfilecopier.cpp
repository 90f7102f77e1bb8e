// The multi-threaded tree walker on real trees in temporary directories:
// what reaches the callbacks and the error holder, in which order, and that
// Copy returns whatever the tree, the stop test and the callbacks do.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/util/mtfilecopier.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace {

// The error holder is called from the scan threads at once.  Take hands
// over what came so far and empties it.
class CLockedErrors : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Errors.push_back(error);
    }
    std::vector<CApiError> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<CApiError> taken;
        taken.swap(m_Errors);
        return taken;
    }

private:
    std::mutex m_Mutex;
    std::vector<CApiError> m_Errors;
};

// What the callbacks saw, in the order they saw it.
struct CWalkRecord {
    std::mutex mutex;
    std::vector<std::string> directories;        // relative paths
    std::vector<std::string> files;              // relative paths
    std::map<std::string, std::string> fullPath;  // relative -> full
    std::vector<std::string> listedFiles;        // full paths the filter saw, files only

    std::vector<std::string> SortedFiles()
    {
        std::vector<std::string> v = files;
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> SortedDirectories()
    {
        std::vector<std::string> v = directories;
        std::sort(v.begin(), v.end());
        return v;
    }
};

class MTFileCopierTest : public ::testing::Test, protected CTestDir {
protected:
    MTFileCopierTest() : CTestDir("qvcopier_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Entries relative to the test directory: a name ending in "/" is a
    // directory, any other a file (its parents made as needed).
    void Make(const std::vector<std::string>& entries)
    {
        for (const std::string& e : entries) {
            const std::string sPath = Path(e);
            std::string sDir = e.back() == '/' ? sPath : sPath.substr(0, sPath.rfind('/'));
            for (size_t i = m_sDir.size() + 1; i <= sDir.size(); ++i)
                if (i == sDir.size() || sDir[i] == '/')
                    mkdir(sDir.substr(0, i).c_str(), 0755);
            if (e.back() != '/')
                std::ofstream(sPath) << e;
        }
    }

    // A copier whose callbacks record into m_Record; the filter and the
    // directory callback can be replaced before the call.
    void Walk(int nScan, int nCopy, const std::string& sRoot)
    {
        CMTFileCopier copier(
            nScan, nCopy, &m_Errors, [this] { return m_bStop.load(); },
            [this](const std::string& sRel) {
                {
                    std::lock_guard<std::mutex> lock(m_Record.mutex);
                    m_Record.directories.push_back(sRel);
                }
                return !m_DeclineDirectory || !m_DeclineDirectory(sRel);
            },
            [this](const std::string& sRel, const std::string& sFull) {
                {
                    std::lock_guard<std::mutex> lock(m_Record.mutex);
                    m_Record.files.push_back(sRel);
                    m_Record.fullPath[sRel] = sFull;
                }
                if (m_OnFile)
                    m_OnFile(sRel);
            },
            [this](const std::string& sFull, bool bDirectory) {
                if (!bDirectory) {
                    std::lock_guard<std::mutex> lock(m_Record.mutex);
                    m_Record.listedFiles.push_back(sFull);
                }
                return !m_Reject || !m_Reject(sFull, bDirectory);
            });
        copier.Copy(sRoot);
    }

    CWalkRecord m_Record;
    CLockedErrors m_Errors;
    std::atomic<bool> m_bStop{false};
    std::function<bool(const std::string&)> m_DeclineDirectory;
    std::function<bool(const std::string&, bool)> m_Reject;
    std::function<void(const std::string&)> m_OnFile;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(MTFileCopierTest, EmptyRootCallsTheDirectoryCallbackOnceAndEnds)
{
    for (const auto& [nScan, nCopy] : std::vector<std::pair<int, int>>{{1, 1}, {4, 3}, {0, 0}}) {
        m_Record.directories.clear();
        Walk(nScan, nCopy, m_sDir);
        EXPECT_EQ(m_Record.directories, Strings{""}) << nScan << "x" << nCopy;
        EXPECT_TRUE(m_Record.files.empty());
        EXPECT_TRUE(m_Errors.Take().empty());
    }
}

TEST_F(MTFileCopierTest, FilesOnlyDeepDownReachTheCallbackExactlyOnce)
{
    Strings expected;
    for (const char* branch : {"a", "b", "c"})
        for (int i = 0; i < 20; ++i)
            expected.push_back(std::string(branch) + "/1/2/3/4/5/f" + std::to_string(i));
    Make(expected);
    Make({"d/empty/"});
    std::sort(expected.begin(), expected.end());

    Walk(4, 4, m_sDir + "/");  // the root given with its "/" as well

    EXPECT_EQ(m_Record.SortedFiles(), expected);
    for (const auto& [sRel, sFull] : m_Record.fullPath)
        EXPECT_EQ(sFull, m_sDir + "/" + sRel);
    Strings dirs = {"", "d/", "d/empty/"};
    for (const char* branch : {"a", "b", "c"}) {
        std::string s = std::string(branch) + "/";
        dirs.push_back(s);
        for (const char* level : {"1/", "2/", "3/", "4/", "5/"})
            dirs.push_back(s += level);
    }
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(m_Record.SortedDirectories(), dirs);
    EXPECT_TRUE(m_Errors.Take().empty());
}

TEST_F(MTFileCopierTest, OneThreadOfEachKindKeepsTheScannersOrder)
{
    Strings entries;
    for (int i = 0; i < 30; ++i)
        entries.push_back("f" + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        entries.push_back("sub" + std::to_string(i) + "/g" + std::to_string(i));
    Make(entries);

    Walk(1, 1, m_sDir);

    ASSERT_EQ(m_Record.files.size(), entries.size());
    Strings listed;
    for (const std::string& s : m_Record.listedFiles)
        listed.push_back(s.substr(m_sDir.size() + 1));
    EXPECT_EQ(m_Record.files, listed);
}

TEST_F(MTFileCopierTest, DirectoryThatCannotBeOpenedIsOneErrorAndTheWalkGoesOn)
{
    // "gone" vanishes between its listing and its opening (the filter takes
    // it away); its siblings are still walked.  It is the last directory of
    // the tree, so Copy returning shows it was finished.
    Make({"keep/a", "keep/b", "top", "gone/x"});
    m_Reject = [this](const std::string& sFull, bool bDirectory) {
        if (bDirectory && sFull == Path("gone")) {
            unlink(Path("gone/x").c_str());
            rmdir(sFull.c_str());
        }
        return false;
    };

    Walk(2, 2, m_sDir);

    EXPECT_EQ(m_Record.SortedFiles(), (Strings{"keep/a", "keep/b", "top"}));
    const std::vector<CApiError> errors = m_Errors.Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].m_nType, 0x307);
    EXPECT_EQ(errors[0].m_nNumber, ENOENT);
    EXPECT_NE(errors[0].m_sText.find(Path("gone/")), std::string::npos) << errors[0].m_sText;
    EXPECT_EQ(m_Record.SortedDirectories(), (Strings{"", "keep/"}));
}

TEST_F(MTFileCopierTest, MissingOrEmptyRootIsOneErrorAndNoCallback)
{
    // An empty root is not "/": the walk must not reach the whole file system.
    for (const std::string& sRoot : {Path("nowhere"), std::string()}) {
        Walk(3, 3, sRoot);
        EXPECT_TRUE(m_Record.directories.empty()) << "'" << sRoot << "'";
        EXPECT_TRUE(m_Record.files.empty()) << "'" << sRoot << "'";
        const std::vector<CApiError> errors = m_Errors.Take();
        ASSERT_EQ(errors.size(), 1u) << "'" << sRoot << "'";
        EXPECT_EQ(errors[0].m_nNumber, ENOENT);
    }
}

TEST_F(MTFileCopierTest, EntryWhoseStatusCannotBeTakenIsOneErrorAndSkipped)
{
    struct Case {
        const char* pszName;
        int (*make)(const char* pszPath);
        int nErrno;
    };
    const Case cases[] = {
        {"dangling symbolic link", [](const char* p) { return symlink("no-such-target", p); }, ENOENT},
        {"named pipe", [](const char* p) { return mkfifo(p, 0600); }, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestDir dir("qvcopier_stat_");
        ASSERT_TRUE(dir.IsCreated());
        std::ofstream(dir.Path("before")) << "x";
        std::ofstream(dir.Path("after")) << "x";
        ASSERT_EQ(c.make(dir.Path("odd").c_str()), 0) << std::strerror(errno);
        m_Record.files.clear();

        Walk(2, 2, dir.Dir());

        EXPECT_EQ(m_Record.SortedFiles(), (Strings{"after", "before"}));
        const std::vector<CApiError> errors = m_Errors.Take();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].m_nNumber, c.nErrno);
        EXPECT_NE(errors[0].m_sText.find(dir.Path("odd")), std::string::npos) << errors[0].m_sText;
    }
}

TEST_F(MTFileCopierTest, FilterThatRejectsDirectoriesKeepsToTheRootsFiles)
{
    Make({"one", "two", "sub/three", "sub/deeper/four"});
    m_Reject = [](const std::string&, bool bDirectory) { return bDirectory; };
    Walk(3, 3, m_sDir);
    EXPECT_EQ(m_Record.SortedFiles(), (Strings{"one", "two"}));
    EXPECT_EQ(m_Record.directories, Strings{""});
}

TEST_F(MTFileCopierTest, DeclinedDirectoryIsFinishedWithoutItsEntries)
{
    Make({"a/x", "a/inner/y", "b/z"});
    m_DeclineDirectory = [](const std::string& sRel) { return sRel == "a/"; };
    Walk(2, 2, m_sDir);
    EXPECT_EQ(m_Record.SortedFiles(), Strings{"b/z"});
    EXPECT_EQ(m_Record.SortedDirectories(), (Strings{"", "a/", "b/"}));

    // Declining the root: nothing beyond it.
    m_Record.directories.clear();
    m_Record.files.clear();
    m_DeclineDirectory = [](const std::string&) { return true; };
    Walk(2, 2, m_sDir);
    EXPECT_EQ(m_Record.directories, Strings{""});
    EXPECT_TRUE(m_Record.files.empty());
}

TEST_F(MTFileCopierTest, StopFromTheStartCallsNothing)
{
    Make({"a", "b/c", "d/e/f"});
    m_bStop = true;
    Walk(4, 4, m_sDir);
    EXPECT_TRUE(m_Record.directories.empty());
    EXPECT_TRUE(m_Record.files.empty());
    EXPECT_TRUE(m_Errors.Take().empty());
}

TEST_F(MTFileCopierTest, StopDuringTheWalkEndsEveryWorkerAtItsNextItem)
{
    Strings entries;
    for (int i = 0; i < 50; ++i)
        entries.push_back("d" + std::to_string(i % 5) + "/f" + std::to_string(i));
    Make(entries);
    m_OnFile = [this](const std::string&) { m_bStop = true; };
    Walk(1, 1, m_sDir);
    EXPECT_EQ(m_Record.files.size(), 1u);
}

TEST_F(MTFileCopierTest, ACopierWalksAgain)
{
    Strings entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back("d" + std::to_string(i % 4) + "/e/f" + std::to_string(i));
    Make(entries);
    std::sort(entries.begin(), entries.end());
    std::mutex mutex;
    Strings seen;
    CMTFileCopier copier(
        3, 3, &m_Errors, [] { return false; }, [](const std::string&) { return true; },
        [&](const std::string& sRel, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(sRel);
        },
        [](const std::string&, bool) { return true; });
    for (int nRound = 0; nRound < 3; ++nRound) {
        seen.clear();
        copier.Copy(m_sDir);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, entries) << "round " << nRound;
    }
}

TEST_F(MTFileCopierTest, ThrowingFileCallbackEndsOnlyItsWorker)
{
    Strings entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back("f" + std::to_string(i));
    Make(entries);
    std::atomic<bool> bThrown{false};
    m_OnFile = [&](const std::string&) {
        if (!bThrown.exchange(true))
            throw std::runtime_error("file callback fails");
    };
    // One of the two copy threads ends at the throw; the other takes the rest.
    Walk(1, 2, m_sDir);
    EXPECT_EQ(m_Record.files.size(), entries.size());
}
