// Test support for files on disk: a fresh directory that is removed again.
//
//   class FooTest : public ::testing::Test, protected CTestDir {
//   protected:
//       FooTest() : CTestDir("qvfoo_test_") {}
//       void SetUp() override { ASSERT_TRUE(IsCreated()); }
//   };
//   TEST_F(FooTest, Writes) { ... Path("out.txt") ... }
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// Makes a directory <base>/<prefix>XXXXXX on construction, readable and
// searchable for an unprivileged child process, and removes it with
// everything in it on destruction, whatever modes the tests left behind.
// The base defaults to TMPDIR when it is set (the test command points it at
// a directory of its run), else /tmp.
class CTestDir {
public:
    explicit CTestDir(const std::string& sPrefix = "qvtest_", const std::string& sBase = DefaultBase())
    {
        std::string sTemplate = sBase + "/" + sPrefix + "XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            return;
        m_sDir = sTemplate;
        chmod(m_sDir.c_str(), 0755);
    }
    ~CTestDir()
    {
        if (m_sDir.empty())
            return;
        std::error_code ec;
        // chmod follows a symbolic link: a link to a directory outside
        // (up to "/") would have its target's mode changed.
        for (auto& entry : std::filesystem::recursive_directory_iterator(m_sDir, ec))
            if (!entry.is_symlink(ec))
                chmod(entry.path().c_str(), 0700);
        std::filesystem::remove_all(m_sDir, ec);
    }
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;

    // False when the directory could not be made; Dir() is empty then.
    bool IsCreated() const { return !m_sDir.empty(); }
    const std::string& Dir() const { return m_sDir; }
    std::string Path(const std::string& sName) const { return m_sDir + "/" + sName; }

    // TMPDIR when it is set and not empty, else "/tmp".
    static std::string DefaultBase()
    {
        const char* p = getenv("TMPDIR");
        return p != nullptr && *p != '\0' ? p : "/tmp";
    }

protected:
    std::string m_sDir;
};

// The whole content of a file, empty when it cannot be read.
inline std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
