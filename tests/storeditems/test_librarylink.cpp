// The check of a stub's library chain: chains of one to three hops whose
// library files carry the followed id, a library file with another id,
// links that do not climb, an invalid first value, and a missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "extendfs/pathmanager.h"
#include "storeditems/storeditemsfixture.h"
#include "system/stores/librarylink.h"

namespace librarylink_test {

using namespace storeditemstest;

constexpr int64_t kAccount = 7, kBox = 3, kId = 500;

std::string Library(uint32_t nLinkValue, int64_t nId)
{
    return storeditems::LibraryFilePath(nLinkValue, kAccount, kBox, nId);
}

class LibraryLink : public CStoredItemsTest {
protected:
    // The library file kId of the library nAt, linking on with nNextFlags
    // and the link id nOwnId.
    void PutLibrary(uint32_t nAt, uint32_t nNextFlags, int32_t nOwnId)
    {
        SStoredHead h;
        h.flags = nNextFlags;
        h.linkId = nOwnId;
        Put(Library(nAt, kId), HeadBytes(h));
    }
};

TEST_F(LibraryLink, LibraryPathsFollowTheLevelOfTheLink)
{
    std::string s;
    g_sPathManager.GetIdDirName(s, kAccount, kBox, kId);
    EXPECT_EQ(Library(0x40000, kId), s);
    s.clear();
    g_sPathManager.GetIdDirName(s, kAccount, 0, kId);
    EXPECT_EQ(Library(0x80000, kId), s);
    s.clear();
    g_sPathManager.GetIdDirName(s, 0, 0, kId);
    EXPECT_EQ(Library(0x20000, kId), s);
    const struct {
        uint64_t nValue;
        int nLevel;
    } levels[] = {{0x40000, 1}, {0x80000, 2}, {0x20000, 3}, {0, 0}, {0x60000, 0}, {0xE0000, 0}, {0xA0000, 0}};
    for (const auto& l : levels)
        EXPECT_EQ(storeditems::LibraryLinkLevel(l.nValue), l.nLevel) << l.nValue;
}

TEST_F(LibraryLink, ChainsResolveOrNameTheirFault)
{
    struct Case {
        const char* pszWhat;
        uint64_t nStubFlags;
        // Library files: (library, next flags, own link id); empty: none.
        std::vector<std::tuple<uint32_t, uint32_t, int32_t>> files;
        bool bOk;
        const char* pszKey;          // null: the reader's error (ENOENT)
        std::string sPathInError;    // empty: no path expected
    };
    const std::vector<Case> cases = {
        {"one hop, a plain library file", 0x40000 | 0x400, {{0x40000, 0, 0}}, true, nullptr, ""},
        {"three hops, each file carrying the id",
         0x40000,
         {{0x40000, 0x80000, kId}, {0x80000, 0x20000, kId}, {0x20000, 0, 0}},
         true, nullptr, ""},
        {"account to public", 0x80000, {{0x80000, 0x20000, kId}, {0x20000, 0, 0}}, true, nullptr, ""},
        {"library file with another link id", 0x40000, {{0x40000, 0x80000, kId + 1}}, false,
         "RODOZIRIZ_FILE_INCONSISTENT_ERR", Library(0x40000, kId)},
        {"public library linking to a client library", 0x20000, {{0x20000, 0x40000, kId}}, false,
         "QVERR_RECURSIVE_LIB_LINK", Library(0x20000, kId)},
        {"client library linking to its own level", 0x40000, {{0x40000, 0x40000, kId}}, false,
         "QVERR_RECURSIVE_LIB_LINK", Library(0x40000, kId)},
        {"no link value at the start", 0x400, {}, false, "QVERR_RECURSIVE_LIB_LINK", ""},
        {"two link values at the start", 0x60000, {}, false, "QVERR_RECURSIVE_LIB_LINK", ""},
        {"missing library file", 0x80000, {}, false, nullptr, Library(0x80000, kId)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(Physical("data"));
        for (const auto& [nAt, nNext, nOwn] : c.files)
            PutLibrary(nAt, nNext, nOwn);
        CSimpleErrorHolder holder;
        EXPECT_EQ(ResolveLibraryLink(c.nStubFlags, kAccount, kBox, kId, &holder, extendfs::g_DefaultScanModeInfo),
                  c.bOk);
        EXPECT_EQ(ResolveLibraryLink(c.nStubFlags, kAccount, kBox, kId, nullptr, extendfs::g_DefaultScanModeInfo),
                  c.bOk);
        if (c.bOk) {
            EXPECT_TRUE(holder.m_Errors.empty());
            continue;
        }
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        const CApiError& err = holder.m_Errors[0];
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(err, c.pszKey)) << err.m_sText;
        } else {
            EXPECT_EQ(err.m_nNumber, 2) << err.m_sText;
        }
        if (c.sPathInError.empty()) {
            EXPECT_EQ(err.m_sText.find("data/"), std::string::npos) << err.m_sText;
        } else {
            EXPECT_NE(err.m_sText.find(c.sPathInError), std::string::npos) << err.m_sText;
        }
    }
}

}  // namespace librarylink_test
