// The library restorer: links followed over one to three levels, the header
// the stream announces (the link's, with the library file's cipher and
// flags), the data and signature taken from the library file, and the links
// it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "common/keynumber.h"
#include "qvdelta/plainrestorer.h"
#include "restorerfixture.h"

namespace libraryrestorer_test {

// Every level uses this one id: LinkFile writes it into the link's header and LibraryPath builds
// each library file's path from it.
constexpr int64_t kLibraryId = 4242;

// The tests store a link under Key() and library files under LibraryPath, then compare the
// restorer's output with a stream built from the same parts. The link and library files differ in
// name, ACL, flags and cipher, so a part taken from the wrong file shows up as a difference.
class LibraryRestorer : public RestorerTest {
protected:
    // The library file of a level (1 client, 2 account, 4 public).
    std::string LibraryPath(int nLevel)
    {
        std::string s;
        const StoredFileKey key = Key();
        // Level 1 keeps account and box, level 2 keeps the account with box 0, and level 4 has
        // both at 0. The same id therefore names three separate files.
        m_PathManager.GetIdDirName(s, nLevel == 4 ? 0 : key.nAccountId, nLevel == 1 ? key.nBoxId : 0, kLibraryId);
        return s;
    }
    // A library file: data and signature of its own, its own name and ACL
    // (never in the stream), another cipher and IV.
    StoredFileParts LibraryFile(uint64_t nLinkFlags, unsigned nSeed)
    {
        StoredFileParts lib = Parts(50000, 77, true, nSeed);
        lib.sName = "library-copy-" + std::to_string(nSeed);
        // 0x400 lies outside the level bits 0xE0000, so it must reach the announced header and
        // shows that the library file's flags were merged in.
        lib.nFlags |= nLinkFlags | 0x400;
        lib.nCompression = 2;
        lib.nEncryption = 5;
        // A file in the middle of a chain carries the id as a link does; the last one, with no
        // link bits, carries 0.
        lib.nLibraryId = nLinkFlags != 0 ? kLibraryId : 0;
        return lib;
    }
    StoredFileParts LinkFile(uint64_t nLinkFlags)
    {
        // The link has an ACL of 33 bytes but no data and no signature, so data or a signature in
        // the output can only come from a library file.
        StoredFileParts link = Parts(0, 33, false, 900);
        link.sName = "linked.bin";
        link.nFlags = nLinkFlags | 0x1;
        link.nLibraryId = kLibraryId;
        return link;
    }
    // The header the stream announces.
    static extendfs::CDataHeader Merged(const StoredFileParts& link, const StoredFileParts& lib)
    {
        extendfs::CDataHeader h = link.Decoded();
        const extendfs::CDataHeader l = lib.Decoded();
        // These three fields describe how the data bytes are packed and encrypted. The data comes
        // from the library file, so they must come from it too.
        h.compressionType = l.compressionType;
        h.encryptionType = l.encryptionType;
        std::memcpy(h.encryptIv, l.encryptIv, 16);
        h.libraryLinkId = 0;
        // The link loses the level bits 0xE0000 and the signature bit 0x2000; the library file
        // loses only its level bits, so its own signature bit decides. For example, link flags
        // 0x40001 and library flags 0x2400 give 0x2401.
        h.fileFlags = (h.fileFlags & ~uint64_t{0xE2000}) | (l.fileFlags & ~uint64_t{0xE0000});
        return h;
    }
    bool OpenAndRead(CLibraryFileRestorer& restorer, int nType, Bytes& out, CApiError& error)
    {
        if (!restorer.Open(Key(), nType, error, nullptr, 0))
            return false;
        return ReadToEnd(restorer, 10000, out, error);
    }
};

TEST_F(LibraryRestorer, FollowsChainsOfOneToThreeLevels)
{
    struct Case {
        const char* pszWhat;
        uint64_t nLink;
        // The level of each library file on the way and the link bits it carries.
        std::vector<std::pair<int, uint64_t>> hops;
    };
    // Each hop's bits name the level of the next hop: 0x40000 is level 1, 0x80000 level 2 and
    // 0x20000 level 4. A hop with 0 ends the chain and supplies the data.
    const Case cases[] = {
        {"client", 0x40000, {{1, 0}}},
        {"account", 0x80000, {{2, 0}}},
        {"public", 0x20000, {{4, 0}}},
        {"client to account", 0x40000, {{1, 0x80000}, {2, 0}}},
        {"account to public", 0x80000, {{2, 0x20000}, {4, 0}}},
        {"client to account to public", 0x40000, {{1, 0x80000}, {2, 0x20000}, {4, 0}}},
    };
    // One restorer runs through all cases and types, so anything kept from an earlier chain would
    // spoil a later stream.
    CLibraryFileRestorer restorer(&m_PathManager);
    unsigned nSeed = 10;
    for (const Case& c : cases) {
        // Without this, library files of an earlier case would stay on disk and could hide a wrong
        // hop.
        std::filesystem::remove_all(Root(1) + "/data");
        const StoredFileParts link = LinkFile(c.nLink);
        Store(Key(), link);
        // After the loop this holds the final hop, the only library file whose content is expected
        // in the stream.
        StoredFileParts last;
        for (const auto& [nLevel, nBits] : c.hops) {
            last = LibraryFile(nBits, nSeed++);
            Store(LibraryPath(nLevel), last.Stored());
        }
        for (int nType = 1; nType <= 4; ++nType) {
            SCOPED_TRACE(std::string(c.pszWhat) + ", type " + std::to_string(nType));
            CApiError error;
            Bytes out;
            ASSERT_TRUE(OpenAndRead(restorer, nType, out, error)) << error.m_sText;
            EXPECT_EQ(out, ExpectedStream(nType, Merged(link, last), link, last));
            EXPECT_EQ(restorer.GetFileName(), "linked.bin");
        }
    }
}

// Library files keep their id at every level, so the chain is followed by
// the link's id whatever ids the library files' headers carry; the files
// those ids would name hold other data.
TEST_F(LibraryRestorer, EveryHopGoesByTheLinksId)
{
    const StoredFileParts link = LinkFile(0x40000);
    Store(Key(), link);
    StoredFileParts client = LibraryFile(0x80000, 20);
    client.nLibraryId = kLibraryId + 1;
    Store(LibraryPath(1), client.Stored());
    StoredFileParts account = LibraryFile(0x20000, 21);
    account.nLibraryId = kLibraryId + 2;
    Store(LibraryPath(2), account.Stored());
    const StoredFileParts data = LibraryFile(0, 22);
    Store(LibraryPath(4), data.Stored());
    const StoredFileKey key = Key();
    // Decoys at account level with id 4243 and public level with id 4244. They carry no link bits,
    // so a restorer that followed a header's id would open one successfully and be caught by the
    // comparison below.
    for (const auto& [nAccount, nId] : {std::pair<int64_t, int64_t>{key.nAccountId, kLibraryId + 1},
                                        std::pair<int64_t, int64_t>{0, kLibraryId + 2}}) {
        std::string s;
        m_PathManager.GetIdDirName(s, nAccount, 0, nId);
        Store(s, LibraryFile(0, 23).Stored());
    }
    CLibraryFileRestorer restorer(&m_PathManager);
    CApiError error;
    Bytes out;
    ASSERT_TRUE(OpenAndRead(restorer, 1, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(1, Merged(link, data), link, data));
}

// The second cipher pair of the link stays: the header is the 96-byte form
// whenever it differs from the library's pair.
TEST_F(LibraryRestorer, KeepsTheLinksSecondCipherPair)
{
    StoredFileParts link = LinkFile(0x40000);
    link.bSecondCipher = true;
    Store(Key(), link);
    const StoredFileParts lib = LibraryFile(0, 3);
    Store(LibraryPath(1), lib.Stored());
    CLibraryFileRestorer restorer(&m_PathManager);
    CApiError error;
    Bytes out;
    ASSERT_TRUE(OpenAndRead(restorer, 2, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(2, Merged(link, lib), link, lib));
    extendfs::CDataHeader h;
    // The decoder returns the header's length, so 96 confirms the long form.
    EXPECT_EQ(extendfs::DecodeDataHeader(h, out.data(), static_cast<unsigned>(out.size()), error), 96);
    EXPECT_EQ(h.encryptionType, 5);
    EXPECT_EQ(h.secondEncryptionType, 7);
}

// Each hop must go to a higher level (1, 2, 4), which also bounds the chain: a public file linking
// to public would otherwise lead to itself forever.
TEST_F(LibraryRestorer, RefusesLinksThatDoNotRiseOrNameNoLevel)
{
    struct Case {
        const char* pszWhat;
        uint64_t nLink;
        std::vector<std::pair<int, uint64_t>> hops;
        const char* pszKey;
    };
    // The number after "bits" is the sum of the levels named: 0x40000 and 0x80000 are 1 + 2 = 3.
    // These cases store no library file, so the conflict must be reported before one is looked
    // for.
    const Case cases[] = {
        {"client to client", 0x40000, {{1, 0x40000}}, "QVERR_RECURSIVE_LIB_LINK"},
        {"public to itself", 0x20000, {{4, 0x20000}}, "QVERR_RECURSIVE_LIB_LINK"},
        {"account back to client", 0x80000, {{2, 0x40000}}, "QVERR_RECURSIVE_LIB_LINK"},
        {"public back to account", 0x40000, {{1, 0x20000}, {4, 0x80000}}, "QVERR_RECURSIVE_LIB_LINK"},
        {"bits 3", 0xC0000, {}, "QVERR_CONFLICTING_LIBRARY_TYPES"},
        {"bits 5", 0x60000, {}, "QVERR_CONFLICTING_LIBRARY_TYPES"},
        {"bits 6", 0xA0000, {}, "QVERR_CONFLICTING_LIBRARY_TYPES"},
        {"bits 7", 0xE0000, {}, "QVERR_CONFLICTING_LIBRARY_TYPES"},
        {"target with bits 7", 0x40000, {{1, 0xE0000}}, "QVERR_CONFLICTING_LIBRARY_TYPES"},
    };
    CLibraryFileRestorer restorer(&m_PathManager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(Root(1) + "/data");
        Store(Key(), LinkFile(c.nLink));
        unsigned nSeed = 1;
        for (const auto& [nLevel, nBits] : c.hops)
            Store(LibraryPath(nLevel), LibraryFile(nBits, nSeed++).Stored());
        CApiError error;
        EXPECT_FALSE(restorer.Open(Key(), 2, error, nullptr, 0));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
    }
}

TEST_F(LibraryRestorer, FileWithoutLibraryBitsFailsWithoutText)
{
    Store(Key(), Parts(100, 0, false));
    CLibraryFileRestorer restorer(&m_PathManager);
    CApiError error;
    // The error stays empty here, so a caller has to test the result of Open and not the error
    // number.
    EXPECT_FALSE(restorer.Open(Key(), 1, error, nullptr, 0));
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_TRUE(error.m_sText.empty()) << error.m_sText;
}

TEST_F(LibraryRestorer, MissingLibraryFileFailsTheOpen)
{
    Store(Key(), LinkFile(0x80000));
    CLibraryFileRestorer restorer(&m_PathManager);
    CApiError error;
    EXPECT_FALSE(restorer.Open(Key(), 2, error, nullptr, 0));
    EXPECT_NE(error.m_nNumber, 0);
    // The message must name the library file that is missing, not the link, which exists.
    EXPECT_NE(error.m_sText.find(LibraryPath(2)), std::string::npos) << error.m_sText;
    // The library file is still missing, yet the type error is expected, so the type is judged
    // first.
    for (int nType : {0, 5, 6, 7}) {
        CApiError typeError;
        EXPECT_FALSE(restorer.Open(Key(), nType, typeError, nullptr, 0));
        EXPECT_EQ(typeError.m_nNumber, KeyNumber("QVERR_INVALID_FILE_OUTPUT_TYPE")) << nType;
    }
}

// Resume skips into the library file's data, seeking over whole pieces.
TEST_F(LibraryRestorer, ResumeGivesTheExactSuffix)
{
    const StoredFileParts link = LinkFile(0x40000);
    const StoredFileParts lib = LibraryFile(0, 8);
    Store(Key(), link);
    Store(LibraryPath(1), lib.Stored());
    const Bytes whole = ExpectedStream(2, Merged(link, lib), link, lib);
    const int64_t nSize = static_cast<int64_t>(whole.size());
    CLibraryFileRestorer restorer(&m_PathManager);
    // The third count is 79 header, 16 signature and 33 ACL bytes (the link's), 128 in all, plus a
    // 32768-byte piece and 10240 more: 43136. The last count lies past the end.
    for (int64_t nSkip : {int64_t{1}, int64_t{100}, int64_t{79 + 16 + 33 + 32768 + 10240}, nSize - 3, nSize + 5}) {
        SCOPED_TRACE(nSkip);
        restorer.SetSkipBytes(nSkip);
        CApiError error;
        ASSERT_TRUE(restorer.Open(Key(), 2, error, nullptr, 0)) << error.m_sText;
        Bytes out;
        ASSERT_TRUE(ReadToEnd(restorer, 3000, out, error)) << error.m_sText;
        // The clamp keeps the iterator inside the stream; for nSize + 5 the expected rest is
        // empty, though Open succeeds.
        EXPECT_EQ(out, Bytes(whole.begin() + static_cast<ptrdiff_t>(std::min(nSkip, nSize)), whole.end()));
    }
}

}  // namespace libraryrestorer_test
