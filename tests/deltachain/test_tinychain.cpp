// A master of two blocks and one delta, byte for byte as the stored format
// lays them out, written below a location's root and through the extended
// file system.
#include <gtest/gtest.h>
#include <zlib.h>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/infobytes.h"
#include "common/deltachain/lebytes.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"

namespace tinychain_test {

using namespace deltachain;

Bytes TinyText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "AAAABBBB" then "AAAACC", blocks of 4, no IV, name "ab".
SDeltaChain TinyChain()
{
    SChainOptions o;
    o.blockSize = 4;
    o.name = "ab";
    o.iv = {};
    return BuildChain({TinyText("AAAABBBB"), TinyText("AAAACC")}, o);
}

Bytes TinyHeader(uint32_t nFlags, uint64_t nSize, int64_t nBackupTime)
{
    const std::string s = StoredHeaderBytes(23, nFlags, nSize, "ab");
    Bytes b(s.begin(), s.begin() + 79);  // without the name
    SetLE(b, 11 + 40, static_cast<uint64_t>(nBackupTime), 4);
    return b;
}

Bytes TinyDeltaHeader(const std::string& sHex36)
{
    Bytes b = FromHex(sHex36);
    PutLE(b, crc32(0L, b.data(), 36), 4);
    return b;
}

Bytes TinyInfo(const std::string& sBodyHex, const std::string& sChecksumsHex)
{
    const Bytes body = FromHex(sBodyHex);
    const Bytes packed = Bzip2Compress(body);
    Bytes b;
    PutLE(b, body.size(), 8);
    b.push_back(1);
    PutLE(b, packed.size(), 8);
    Append(b, packed);
    b.push_back(1);
    Append(b, FromHex(sChecksumsHex));
    return b;
}

TEST(TinyChain, MasterAndDeltaHaveTheStoredLayout)
{
    const SDeltaChain chain = TinyChain();
    ASSERT_EQ(chain.files.size(), 2u);

    // Master: header (79), "ab" in UTF-16 (4), blocks at 83 and 87, delta
    // header at 91 (entries -1 and -2, sizes 4 and 4, types 0 and 0).
    Bytes master = TinyHeader(0x8000, 8, 1700000000);
    Append(master, FromHex("61006200"));
    Append(master, TinyText("AAAABBBB"));
    Bytes tail = TinyDeltaHeader("5300000000000000 0200000000000000 0200000000000000 00000000 00000000 01000000");
    Append(tail, TinyInfo("ffffffffffffffff feffffffffffffff 04000000 04000000 00 00",
                          "05018e02 09019802"));
    Append(master, tail);
    PutLE(master, tail.size(), 8);
    SFileLayout layout;
    EXPECT_EQ(ToHex(StoredFileBytes(chain.files[0], &layout)), ToHex(master));
    EXPECT_EQ(layout.dataOffset, 83u);
    EXPECT_EQ(layout.infoOffset, 91u);

    // Delta: entry 0 is entry 0 of generation 1, entry 1 its own block 0
    // ("CC"); previous generation 1 with its backup time.
    Bytes delta = TinyHeader(0x4000, 6, 1700086400);
    Append(delta, FromHex("61006200"));
    Append(delta, TinyText("CC"));
    tail = TinyDeltaHeader("5300000000000000 0200000000000000 0100000000000000 01000000 00f15365 01000000");
    Append(tail, TinyInfo("0000000000000000 ffffffffffffffff 02000000 00", "8700cb00"));
    Append(delta, tail);
    PutLE(delta, tail.size(), 8);
    EXPECT_EQ(ToHex(StoredFileBytes(chain.files[1])), ToHex(delta));
}

TEST(TinyChain, OracleResolvesTheDeltaIntoBothFiles)
{
    const SExpectedRestore r = RestoreOracle(TinyChain(), 2);
    ASSERT_TRUE(r.ok) << r.errorKey;
    EXPECT_EQ(r.plain, TinyText("AAAACC"));
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0].generation, 1);
    EXPECT_EQ(r.blocks[1].generation, 2);

    // The client stream: the header re-coded as a master, then per entry its
    // type, the cipher of the file that holds it and its size.
    Bytes two = TinyHeader(0x8000, 6, 1700086400);
    Append(two, FromHex("00 01 04000000"));
    Append(two, TinyText("AAAA"));
    Append(two, FromHex("00 01 02000000"));
    Append(two, TinyText("CC"));
    EXPECT_EQ(ToHex(r.Stream(2)), ToHex(two));
    EXPECT_EQ(ToHex(r.Stream(3)), ToHex(TinyHeader(0x8000, 6, 1700086400)));
}

TEST(TinyChain, FilesLandAtTheGenerationsPathsBelowARoot)
{
    CTestDir dir("qvtinychain_");
    ASSERT_TRUE(dir.IsCreated());
    const SDeltaChain chain = TinyChain();
    EXPECT_EQ(GenerationPath(chain, g_sPathManager, 2), "data/1/1/1/1/1/1/1/1.2");
    std::string sWhy;
    ASSERT_TRUE(WriteChainUnderRoot(chain, g_sPathManager, dir.Dir(), sWhy)) << sWhy;
    for (const SChainFile& f : chain.files) {
        const std::string s = ReadFile(dir.Path(GenerationPath(chain, g_sPathManager, f.generation)));
        EXPECT_EQ(ToHex(Bytes(s.begin(), s.end())), ToHex(StoredFileBytes(f))) << f.generation;
    }
}

class TinyChainFS : public ExtFSTest {};

TEST_F(TinyChainFS, FilesAreWrittenThroughTheExtendedFileSystem)
{
    UseLocations({1});
    SDeltaChain chain = TinyChain();
    chain.files[0].damage.missing = true;
    CApiError err;
    ASSERT_TRUE(WriteChainToExtendFS(chain, g_sPathManager, m_Manager, err)) << err.m_sText;
    const std::string s = ReadFile(OnLocation(1, GenerationPath(chain, g_sPathManager, 2)));
    EXPECT_EQ(ToHex(Bytes(s.begin(), s.end())), ToHex(StoredFileBytes(chain.files[1])));
    EXPECT_FALSE(Exists(OnLocation(1, GenerationPath(chain, g_sPathManager, 1))));
}

}  // namespace tinychain_test
