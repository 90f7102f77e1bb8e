// The case-sensitivity probe of a set: the first readable stored-file header
// decides, plain generations before the directory's file store; a set
// without one answers true; nothing in the storage is changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browsefixture.h"
#include "common/storedfile.h"
#include "system/browse/caseprobe.h"

using namespace browsetest;

namespace {

class CaseProbe : public BrowseStorage {};

constexpr uint32_t kCaseSensitive = 0x2;

std::string Header(uint32_t nFlags)
{
    return StoredHeaderBytes(23, nFlags, 10, "f.txt") + std::string(10, 'd');
}

}  // namespace

TEST_F(CaseProbe, SetsWithoutReadableHeadersAnswerTrue)
{
    EXPECT_TRUE(IsSetCaseSensitive(kAccount, kClient, kSet));  // no set folder at all
    Folder(0, 0);
    EXPECT_TRUE(IsSetCaseSensitive(kAccount, kClient, kSet));  // no applications
    Folder(1, 5);
    WriteFile(StoredFile(1, 5, 1), "damaged");
    EXPECT_TRUE(IsSetCaseSensitive(kAccount, kClient, kSet));  // only a damaged header
}

TEST_F(CaseProbe, TheFirstReadableHeaderDecides)
{
    // Two generations of one directory, one of them damaged: whichever the
    // listing gives first, the readable one decides.
    struct ProbeCase {
        const char* pszWhat;
        uint32_t nFlags;
        bool bExpected;
    };
    const ProbeCase cases[] = {
        {"a readable header without the flag", 0, false},
        {"a readable header with the flag", kCaseSensitive, true},
        {"a delta generation with the flag", kCaseSensitive | 0x4000, true},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(m_sRoot + "/data");
        WriteFile(StoredFile(1, 5, 1), "QV");
        WriteFile(StoredFile(1, 5, 2, 3), Header(c.nFlags));
        EXPECT_EQ(IsSetCaseSensitive(kAccount, kClient, kSet), c.bExpected);
    }
    // The plain generations of a directory come before its file store.
    std::filesystem::remove_all(m_sRoot + "/data");
    WriteFile(StoredFile(1, 5, 1), Header(0));
    StoreEntry(1, 5, 4, 1, Header(kCaseSensitive));
    EXPECT_FALSE(IsSetCaseSensitive(kAccount, kClient, kSet));
}

TEST_F(CaseProbe, FileStoreEntriesAnswerWhenNoPlainFileDoes)
{
    WriteFile(StoredFile(1, 5, 9), "damaged");
    StoreEntry(1, 5, 3, 1, "not a header");
    StoreEntry(1, 5, 4, 1, Header(0));
    EXPECT_FALSE(IsSetCaseSensitive(kAccount, kClient, kSet));

    std::filesystem::remove_all(m_sRoot + "/data");
    StoreEntry(1, 7, 4, 1, Header(kCaseSensitive));
    EXPECT_TRUE(IsSetCaseSensitive(kAccount, kClient, kSet));
}

TEST_F(CaseProbe, StrayNamesAreLeftInPlace)
{
    WriteFile(Folder(0, 0) + "junk", "x");
    WriteFile(Folder(1, 5) + "junk", "y");
    WriteFile(StoredFile(1, 5, 1), Header(0));
    EXPECT_FALSE(IsSetCaseSensitive(kAccount, kClient, kSet));
    EXPECT_TRUE(std::filesystem::exists(Physical(Folder(0, 0) + "junk")));
    EXPECT_TRUE(std::filesystem::exists(Physical(Folder(1, 5) + "junk")));
}
