// The check of a stub's library chain: chains of one to three hops whose
// library files carry the followed id, a library file with another id,
// links that do not climb, an invalid first value, and a missing file.
// The walk the data readers share (OpenLibraryChain): every hop by the
// first link's id, and the ends it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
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

// A chain of three links whose library files carry ids other than the
// link's own: every hop is found by the link's id, so the data comes from the
// public library's file kId, never from the files the ids read on the way
// name (each a plain file of its own size, to tell them apart).
class LibraryChainWalk : public LibraryLink {
protected:
    static constexpr uint64_t kReachedSize = 111;
    void PutFile(uint32_t nAt, int64_t nAtId, uint32_t nNextFlags, int32_t nOwnId, uint64_t nSize)
    {
        SStoredHead h;
        h.flags = nNextFlags;
        h.linkId = nOwnId;
        h.fileSize = nSize;
        Put(Library(nAt, nAtId), HeadBytes(h));
    }
    void PutChainWithOtherIds()
    {
        PutFile(0x40000, kId, 0x80000, kId + 1, 0);
        PutFile(0x80000, kId, 0x20000, kId + 2, 0);
        PutFile(0x20000, kId, 0, 0, kReachedSize);
        // Where the ids read on the way would lead.
        PutFile(0x80000, kId + 1, 0, 0, 222);
        PutFile(0x20000, kId + 2, 0, 0, 333);
    }
    static extendfs::CDataHeader Link(uint64_t nFlags)
    {
        extendfs::CDataHeader link;
        link.fileFlags = nFlags;
        link.libraryLinkId = kId;
        return link;
    }
};

TEST_F(LibraryChainWalk, EveryHopGoesByTheFirstLinksId)
{
    PutChainWithOtherIds();
    storeditems::SLibraryChainFile file;
    CApiError error;
    ASSERT_EQ(storeditems::OpenLibraryChain(g_sPathManager, Link(0x40000 | 0x1), kAccount, kBox, nullptr, file, error),
              storeditems::LibraryChainEnd::kReached)
        << error.m_sText;
    ASSERT_NE(file.pFile, nullptr);
    EXPECT_EQ(file.header.fileSize, kReachedSize);
    EXPECT_EQ(file.sPath, Library(0x20000, kId));
    file.pFile->Release();
}

TEST_F(LibraryChainWalk, EndsThatDoNotReachDataSayWhereTheyStopped)
{
    struct Case {
        const char* pszWhat;
        uint64_t nLinkFlags;
        std::vector<std::tuple<uint32_t, uint32_t, int32_t>> files;  // (library, next flags, own id) at kId
        bool bGarbledClientFile;
        storeditems::LibraryChainEnd end;
        const char* pszKey;  // null: the file system's error
        std::string sPath;   // the path the walk names last
    };
    const std::vector<Case> cases = {
        {"two link values", 0x60000, {}, false, storeditems::LibraryChainEnd::kConflictingTypes,
         "QVERR_CONFLICTING_LIBRARY_TYPES", ""},
        {"a library file with two link values", 0x40000, {{0x40000, 0xA0000, kId}}, false,
         storeditems::LibraryChainEnd::kConflictingTypes, "QVERR_CONFLICTING_LIBRARY_TYPES", Library(0x40000, kId)},
        {"public linking down to an account library", 0x20000, {{0x20000, 0x80000, kId}}, false,
         storeditems::LibraryChainEnd::kNotClimbing, "QVERR_RECURSIVE_LIB_LINK", Library(0x20000, kId)},
        {"account library missing", 0x40000, {{0x40000, 0x80000, kId + 9}}, false,
         storeditems::LibraryChainEnd::kOpenFailed, nullptr, Library(0x80000, kId)},
        {"a client library file that is no stored file", 0x40000, {}, true,
         storeditems::LibraryChainEnd::kHeaderFailed, nullptr, Library(0x40000, kId)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(Physical("data"));
        for (const auto& [nAt, nNext, nOwn] : c.files)
            PutLibrary(nAt, nNext, nOwn);
        if (c.bGarbledClientFile)
            Put(Library(0x40000, kId), Bytes(200, 0x11));
        storeditems::SLibraryChainFile file;
        CApiError error;
        EXPECT_EQ(storeditems::OpenLibraryChain(g_sPathManager, Link(c.nLinkFlags), kAccount, kBox, nullptr, file,
                                                error),
                  c.end);
        EXPECT_EQ(file.pFile, nullptr);
        EXPECT_EQ(file.sPath, c.sPath);
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        else
            EXPECT_NE(error.m_nNumber, 0) << error.m_sText;
    }
}

}  // namespace librarylink_test
