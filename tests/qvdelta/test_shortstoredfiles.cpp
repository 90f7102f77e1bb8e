// A stored file cut short, through every restorer kind the factory hands
// out: the restore fails with the file's path in the error before it
// returns a byte of data, and is never read to a clean end; the same file
// whole restores to its end.  Plain data ends before the length its header
// announces ("FILE_SIZE_NOT_MATCH_ERR"); a delta file loses the
// reconstruction info at its end, which its reader refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/keynumber.h"
#include "extendfs/announceddata.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorerfactory.h"
#include "restorerfixture.h"

namespace shortstoredfiles_test {

using namespace deltachain;

constexpr size_t kBlock = 65536;

class ShortStoredFiles : public RestorerTest {
public:
    // The cases' writers reach these through the fixture.
    using RestorerTest::PathOf;
    // Generations 1 to nGenerations of file 9 (a master, then deltas) of 5
    // blocks of 64 KiB; bShort cuts the newest to 3 of its 5 blocks.
    void WriteChain(bool bShort, int nGenerations = 1)
    {
        SChainOptions o;
        o.blockSize = kBlock;
        o.ids = {5, 6, 7, 1, 8, 9};
        o.acl = Fill(24, 7);
        o.signatures = true;
        std::vector<Bytes> gens;
        for (int g = 0; g < nGenerations; ++g)
            gens.push_back(Fill(kBlock * 5, 40 + static_cast<unsigned>(g)));
        const SDeltaChain chain = BuildChain(gens, o);
        for (const SChainFile& f : chain.files) {
            Bytes bytes = StoredFileBytes(f);
            if (bShort && &f == &chain.files.back())
                bytes.resize(bytes.size() * 3 / 5);
            Store(PathOf(Key(9, f.generation)), bytes);
        }
    }
    // A plain stored file kept with only nKeep bytes of its data (all of
    // them when nKeep is negative); the signature goes with the cut.
    void WritePlain(const std::string& sPath, StoredFileParts parts, int64_t nKeep)
    {
        Bytes bytes = parts.Stored();
        if (nKeep >= 0) {
            const size_t nStart = bytes.size() - parts.data.size() - ((parts.nFlags & 0x2000) != 0 ? 16 : 0);
            bytes.resize(nStart + static_cast<size_t>(nKeep));
        }
        Store(sPath, bytes);
    }
    std::string LibraryPath()
    {
        std::string s;
        m_PathManager.GetIdDirName(s, Key().nAccountId, Key().nBoxId, 77);
        return s;
    }
};

struct SCase {
    const char* pszWhat;
    int nKind;          // the restorer kind the factory hands out for the file
    int nOutputType;
    int64_t nBase;      // the factory's request: base, marker, first block, count
    int64_t nMarker;
    int64_t nFirst;
    int64_t nCount;
    int64_t nGeneration;
    // Writes the stored file(s): whole, or cut short.
    std::function<void(ShortStoredFiles&, bool bShort)> write;
    std::function<std::string(ShortStoredFiles&)> shortPath;  // the file the error names
};

TEST_F(ShortStoredFiles, EveryKindRefusesAFileThatEndsBeforeItsHeadersLength)
{
    auto stored = [](ShortStoredFiles& t) { return t.PathOf(Key(9, 1)); };
    const std::vector<SCase> cases = {
        {"plain, 3 blocks of 5, signed", kRegularRestorerKind, kRestoreClientStream, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) {
             t.WritePlain(t.PathOf(Key(9, 1)), Parts(5 * 32800, 30, true), bShort ? 3 * 32800 : -1);
         },
         stored},
        {"plain, one byte short", kRegularRestorerKind, kRestoreStoredImage, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) {
             t.WritePlain(t.PathOf(Key(9, 1)), Parts(5000, 0, false), bShort ? 4999 : -1);
         },
         stored},
        {"plain, zlib, cut at its data's start", kRegularRestorerKind, kRestoreNamedStream, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) {
             StoredFileParts p = Parts(700, 10, true);
             p.nCompression = 2;
             t.WritePlain(t.PathOf(Key(9, 1)), p, bShort ? 0 : -1);
         },
         stored},
        {"library file, 3 blocks of 5", kLibraryRestorerKind, kRestoreClientStream, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) {
             StoredFileParts link = Parts(0, 8, false, 3);
             link.nFlags = 0x40000;
             link.nLibraryId = 77;
             t.WritePlain(t.PathOf(Key(9, 1)), link, -1);
             t.WritePlain(t.LibraryPath(), Parts(5 * 32800, 12, true, 4), bShort ? 3 * 32800 : -1);
         },
         [](ShortStoredFiles& t) { return t.LibraryPath(); }},
        {"delta stream, 3 blocks of 5", kDeltaRestorerKind, kRestoreClientStream, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) { t.WriteChain(bShort); }, stored},
        {"delta block access", kDeltaRestorerKind, kRestoreBlockAccess, 0, 0, -1, 0, 1,
         [](ShortStoredFiles& t, bool bShort) { t.WriteChain(bShort); }, stored},
        {"incremental over a base", kIncrementalRestorerKind, kRestoreBlockAccess, 1, 0, -1, 0, 2,
         [](ShortStoredFiles& t, bool bShort) { t.WriteChain(bShort, 2); },
         [](ShortStoredFiles& t) { return t.PathOf(Key(9, 2)); }},
        {"file-level range", kFileLevelRestorerKind, kRestoreBlockAccess, 0, -1, 1, 2, 1,
         [](ShortStoredFiles& t, bool bShort) { t.WriteChain(bShort); }, stored},
    };
    for (const SCase& c : cases) {
        for (bool bShort : {false, true}) {
            SCOPED_TRACE(std::string(c.pszWhat) + (bShort ? ", cut short" : ", whole"));
            c.write(*this, bShort);
            const StoredFileKey key = Key(9, c.nGeneration);
            // The kind follows the stored header's flags, as the restore
            // workers choose it.
            std::ifstream in(OnLocation(1, PathOf(key)), std::ios::binary);
            const Bytes head = ReadRestBytes(in);
            extendfs::CDataHeader header;
            CApiError decodeError;
            ASSERT_GT(extendfs::DecodeDataHeader(header, head.data(), static_cast<unsigned>(head.size()),
                                                 decodeError),
                      0);
            const int nFlags = static_cast<int>(header.fileFlags);
            ASSERT_EQ(SelectRestorerKind(nFlags, c.nBase, c.nMarker, c.nFirst, c.nCount), c.nKind);
            CRestorerFactory factory;
            CGenericRestorer* pRestorer = factory.GetRestorer(nFlags, &m_PathManager, c.nBase, c.nMarker, c.nFirst,
                                                              c.nCount, key.nFileId, key.nGeneration);
            ASSERT_NE(pRestorer, nullptr);
            CApiError error;
            Bytes out;
            bool bRead = pRestorer->Open(key, c.nOutputType, error, nullptr, 3);
            if (bRead && c.nOutputType == kRestoreBlockAccess && c.nKind == kDeltaRestorerKind) {
                // Block access: the entries are fetched one by one.
                int64_t nChain = 0;
                int64_t nBlock = 0;
                auto* pDelta = static_cast<CDeltaRestorer*>(pRestorer);
                bRead = pDelta->LocateBlock(2, nChain, nBlock, error) != nullptr;
            } else if (bRead) {
                bRead = ReadToEnd(*pRestorer, 32800, out, error);
            }
            pRestorer->Close();
            if (!bShort) {
                EXPECT_TRUE(bRead) << error.m_sText;
                continue;
            }
            EXPECT_FALSE(bRead) << "the file cut short was read to a clean end";
            if (c.nKind == kRegularRestorerKind || c.nKind == kLibraryRestorerKind) {
                EXPECT_EQ(error.m_nNumber, KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) << error.m_sText;
            } else {
                EXPECT_NE(error.m_nNumber, 0);
            }
            EXPECT_NE(error.m_sText.find(c.shortPath(*this)), std::string::npos) << error.m_sText;
            EXPECT_TRUE(out.empty()) << out.size() << " bytes came before the failure";
        }
    }
}

// What a header announces, and the least stored data that follows from it.
TEST(AnnouncedData, TheSmallerSizeWordCountsAndOnlyUncompressedDataHasALength)
{
    struct SHeaderCase {
        const char* pszWhat;
        uint64_t nFileSize;
        uint64_t nStreamSize;
        uint64_t nAcl;
        uint64_t nAttributes;
        uint8_t nCompression;
        uint64_t nAnnounced;
        uint64_t nLeastData;
    } const cases[] = {
        {"stream of data and ACL", 5000, 5100, 100, 0x20, 0, 5000, 5000},
        {"stream without the ACL counted", 5000, 5000, 100, 0x20, 0, 4900, 4900},
        {"stream shorter than the size", 5000, 3100, 100, 0x20, 0, 3000, 3000},
        {"no stream size", 5000, 0, 0, 0x20, 0, 0, 0},
        {"sparse file", 5000, 5000, 0, 0x220, 0, 0, 0},
        {"compressed", 5000, 5000, 0, 0x20, 3, 5000, 1},
        {"empty", 0, 0, 0, 0x20, 2, 0, 0},
    };
    for (const SHeaderCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.fileSize = c.nFileSize;
        h.streamSize = c.nStreamSize;
        h.aclLength = c.nAcl;
        h.fileAttributes = c.nAttributes;
        h.compressionType = c.nCompression;
        EXPECT_EQ(extendfs::AnnouncedDataBytes(h), c.nAnnounced);
        EXPECT_EQ(extendfs::LeastStoredDataBytes(h), c.nLeastData);
        CApiError error;
        EXPECT_TRUE(extendfs::CheckStoredDataLength(h, static_cast<int64_t>(c.nLeastData), "p", error));
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        if (c.nLeastData > 0) {
            EXPECT_FALSE(extendfs::CheckStoredDataLength(h, static_cast<int64_t>(c.nLeastData) - 1, "p", error));
        }
        // A file that ends before its data starts holds none of it.
        EXPECT_FALSE(extendfs::CheckStoredDataLength(h, -1, "p", error));
        EXPECT_EQ(error.m_nNumber, KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) << error.m_sText;
    }
}

}  // namespace shortstoredfiles_test
