// View files: the bytes of a written tree against bytes built by hand, the
// trip back, the records a reader refuses, and the view cache's eviction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system/browse/viewcache.h"
#include "system/browse/viewfile.h"

namespace {

using ByteString = std::vector<unsigned char>;

// Appends the low 32 bits of n, lowest byte first. The cast to unsigned comes before the shift, so
// a negative value gives its two's complement bytes: -5 becomes FB FF FF FF.
void Le32(ByteString& out, int64_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(n) >> (8 * i)));
}

// Same byte order as Le32, but all 64 bits are kept. The first ten statistics of a record need
// this width.
void Le64(ByteString& out, int64_t n)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(n) >> (8 * i)));
}

// One record by the table: length, application id, status, entry id, type,
// name length, name, statistics, value2, value1, child count.
ByteString Record(const std::string& sName, int32_t nApp, int32_t nStatus, int32_t nEntry, int32_t nType,
                  const int64_t* pStats, int32_t nValue2, int32_t nValue1, int32_t nChildren)
{
    ByteString out;
    // The length field does not count its own four bytes. What follows is five 4-byte fields (20),
    // the name, ten 8-byte statistics (80), five 4-byte ones (20) and three closing fields (12),
    // so 132 plus the name. For "A" the field says 133 and the record takes 137 bytes.
    Le32(out, static_cast<int64_t>(sName.size()) + 132);
    Le32(out, nApp);
    Le32(out, nStatus);
    Le32(out, nEntry);
    Le32(out, nType);
    Le32(out, static_cast<int64_t>(sName.size()));
    out.insert(out.end(), sName.begin(), sName.end());
    for (int i = 0; i < 10; ++i)
        Le64(out, pStats[i]);
    // Statistics 10 to 14 are stored in 32 bits, so larger values would lose their high half here.
    for (int i = 10; i < 15; ++i)
        Le32(out, pStats[i]);
    // Value2 goes before value1, the reverse of their numbering. Swapping the two lines would
    // still give a record of the right size, with the values exchanged.
    Le32(out, nValue2);
    Le32(out, nValue1);
    Le32(out, nChildren);
    return out;
}

// Returns a whole file image. The build time is put in front by hand because WriteViewTree hands
// only the records to the callback, which appends each piece as it comes.
ByteString Written(const CBSDirView& root, int64_t nBuildTime)
{
    ByteString out;
    Le32(out, nBuildTime);
    // EXPECT, not ASSERT: gtest's fatal assertions need a function that returns void, and this one
    // returns the bytes.
    EXPECT_TRUE(WriteViewTree(root, [&](const void* p, size_t n) {
        const auto* pBytes = static_cast<const unsigned char*>(p);
        out.insert(out.end(), pBytes, pBytes + n);
        return true;
    }));
    return out;
}

void Append(ByteString& out, const ByteString& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

const int64_t kNoStats[15] = {};

}  // namespace

TEST(ViewFile, EmptyRootIsFourPlus136Bytes)
{
    CBSDirView root;
    ByteString want;
    Le32(want, 1700000000);
    Append(want, Record("", 0, 0, 0, 0, kNoStats, 0, 0, 0));
    const ByteString got = Written(root, 1700000000);
    EXPECT_EQ(got.size(), 4u + 136u);
    EXPECT_EQ(got, want);
}

TEST(ViewFile, TreeIsWrittenDepthFirstAndReadsBack)
{
    CBSDirView root;
    CBSDirView* pApp = CBSDirView::FindOrCreatePath(&root, "System State on X", true);
    pApp->m_nType = 8;
    pApp->m_nApplicationId = 3;
    CBSDirView* pA = CBSDirView::FindOrCreatePath(pApp, "A", true);
    pA->m_nEntryId = 7;
    pA->m_nStatus = 5;
    pA->m_nValue1 = 1700000001;
    pA->m_nValue2 = -2;
    int64_t stats[15];
    // The first ten values exceed 32 bits, so a field cut short would show. The last five are -10
    // to -14, so a reader that fails to extend the sign would return large positive numbers.
    for (int i = 0; i < 15; ++i)
        stats[i] = i < 10 ? (int64_t{1} << 40) + i : -i;
    std::copy(stats, stats + 15, pA->m_nStats);
    CBSDirView::FindOrCreatePath(pA, "B", true);
    CBSDirView::FindOrCreatePath(pApp, "C", true);

    // Built by hand, parents before children, in the children's order.
    ByteString want;
    Le32(want, -5);  // a build time's low 32 bits, read back sign-extended
    // The last argument is the child count. It is the sole link between parent and children: A's
    // count of 1 claims B as the next record, after which C counts as the second child of the
    // application.
    Append(want, Record("", 0, 0, 0, 0, kNoStats, 0, 0, 1));
    Append(want, Record("System State on X", 3, 0, 0, 8, kNoStats, 0, 0, 2));
    Append(want, Record("A", 0, 5, 7, 0, stats, -2, 1700000001, 1));
    Append(want, Record("B", 0, 0, 0, 0, kNoStats, 0, 0, 0));
    Append(want, Record("C", 0, 0, 0, 0, kNoStats, 0, 0, 0));
    // 2^32 - 5 does not fit a signed 32-bit field. Its low half is 0xFFFFFFFB, the same bytes as
    // -5 above.
    const ByteString got = Written(root, (int64_t{1} << 32) - 5);
    ASSERT_EQ(got, want);

    int64_t nBuildTime = 0;
    CBSDirView back;
    ASSERT_TRUE(ParseViewFile(got.data(), got.size(), nBuildTime, back));
    EXPECT_EQ(nBuildTime, -5);
    // Writing the parsed tree again compares all stored fields of all nodes at once, without a
    // check per field.
    EXPECT_EQ(Written(back, nBuildTime), got);
    const CBSDirView* pBackA = CBSDirView::FindPath(&back, "System State on X\\A");
    ASSERT_NE(pBackA, nullptr);
    EXPECT_EQ(pBackA->m_nStats[14], -14);
    EXPECT_EQ(pBackA->m_nStats[9], (int64_t{1} << 40) + 9);
}

TEST(ViewFile, DamagedFilesAreRefused)
{
    // A good file of root -> X -> Y, and what damage does to it.
    CBSDirView root;
    CBSDirView::FindOrCreatePath(&root, "X\\Y", true);
    const ByteString good = Written(root, 1);
    const size_t nRoot = 4;                  // the root's record
    const size_t nX = nRoot + 136;           // X's record (name of 1 byte)
    // Works on a fresh copy of the good file, so damages never add up between cases. It overwrites
    // the four bytes at nAt, lowest byte first.
    auto patched = [&](size_t nAt, int64_t nValue) {
        ByteString b = good;
        for (int i = 0; i < 4; ++i)
            b[nAt + static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint64_t>(nValue) >> (8 * i));
        return b;
    };
    struct DamageCase {
        const char* pszWhat;
        ByteString bytes;
    };
    ByteString longRecord = good;
    {
        // A first record that declares 1025 bytes and holds them.
        longRecord = patched(nRoot, 1025);
        // The name starts 24 bytes into a record, after six 4-byte fields. The root's name is
        // empty, so inserting 893 bytes there makes the record as long as it declares.
        longRecord.insert(longRecord.begin() + static_cast<long>(nRoot + 24), 1025 - 132, 'n');
        // The name length is set to 893 as well. With both lengths in agreement, the size of the
        // record is the one thing left to refuse.
        for (int i = 0; i < 4; ++i)
            longRecord[nRoot + 20 + static_cast<size_t>(i)] = static_cast<unsigned char>((1025 - 132) >> (8 * i));
    }
    // Offsets are relative to a record's start: 20 is the name length, 132 the child count when
    // the name is empty. X has a name of one byte, so its count sits at 133. Three children would
    // need at least 3 * 136 = 408 bytes, but only Y's 137 follow.
    const DamageCase cases[] = {
        {"a record of 1025 bytes", longRecord},
        {"a record shorter than its fixed part", patched(nRoot, 131)},
        {"a name length other than L - 132", patched(nX + 20, 2)},
        {"a negative name length", patched(nX + 20, -1)},
        {"a negative child count", patched(nRoot + 132, -1)},
        {"more children than the bytes left hold", patched(nX + 132 + 1, 3)},
        {"a huge child count", patched(nRoot + 132, 0x7FFFFFFF)},
        {"cut inside the last record", ByteString(good.begin(), good.end() - 1)},
        {"cut before the build time ends", ByteString(good.begin(), good.begin() + 3)},
        {"bytes after the tree", [&] { ByteString b = good; b.push_back(0); return b; }()},
    };
    for (const DamageCase& c : cases) {
        int64_t nBuildTime = 0;
        CBSDirView back;
        EXPECT_FALSE(ParseViewFile(c.bytes.data(), c.bytes.size(), nBuildTime, back)) << c.pszWhat;
    }
    // The undamaged file must still parse, or the refusals above would prove nothing about the
    // damage.
    int64_t nBuildTime = 0;
    CBSDirView back;
    EXPECT_TRUE(ParseViewFile(good.data(), good.size(), nBuildTime, back));
}

TEST(ViewFile, RecordLengthsUpTo1024AreRead)
{
    // Names of 889 to 892 bytes: longer than this writer stores, but their
    // length field (n + 132) stays within 1024 and a reader takes them.
    for (const size_t nName : {888u, 889u, 892u}) {
        const std::string sName(nName, 'q');
        ByteString file;
        Le32(file, 42);
        Append(file, Record("", 0, 0, 0, 0, kNoStats, 0, 0, 1));
        // The values differ from field to field, and value2 comes before value1 in Record's
        // arguments. Reading back 6 as value1 therefore shows that the two were not exchanged.
        Append(file, Record(sName, 1, 2, 3, 4, kNoStats, 5, 6, 0));
        int64_t nBuildTime = 0;
        CBSDirView back;
        ASSERT_TRUE(ParseViewFile(file.data(), file.size(), nBuildTime, back)) << nName;
        ASSERT_EQ(back.m_Children.size(), 1u);
        EXPECT_EQ(back.m_Children[0]->m_sName, sName);
        EXPECT_EQ(back.m_Children[0]->m_nValue1, 6);
    }
}

TEST(ViewFile, NamesOver888BytesAndDeepTreesDoNotFit)
{
    CBSDirView root;
    CBSDirView* pNode = CBSDirView::FindOrCreatePath(&root, std::string(kViewNameMax, 'n'), true);
    EXPECT_TRUE(ViewFitsFile(root));
    unsigned char buffer[kViewRecordMax];
    // The returned size covers the whole record including its length field: 888 + 136 = 1024. The
    // reader's limit applies to the length field alone, which is why it takes names up to 892
    // bytes.
    EXPECT_EQ(EncodeViewRecord(*pNode, buffer), kViewRecordMax);
    pNode->SetName(std::string(kViewNameMax + 1, 'n'));
    EXPECT_FALSE(ViewFitsFile(root));
    // A name that is too long gives size 0, which a caller must treat as a failure and not as an
    // empty record.
    EXPECT_EQ(EncodeViewRecord(*pNode, buffer), 0u);

    // The deepest tree the reader takes, and one level more.
    CBSDirView deep;
    CBSDirView* pLevel = &deep;
    // The root is level 0, so the loop leaves pLevel at level kViewDepthMax. The extra child added
    // further down goes below that node.
    for (int64_t i = 0; i < kViewDepthMax; ++i)
        pLevel = CBSDirView::FindOrCreateChild(pLevel, "d", true);
    EXPECT_TRUE(ViewFitsFile(deep));
    ByteString bytes = Written(deep, 1);
    int64_t nBuildTime = 0;
    CBSDirView back;
    EXPECT_TRUE(ParseViewFile(bytes.data(), bytes.size(), nBuildTime, back));
    CBSDirView::FindOrCreateChild(pLevel, "d", true);
    EXPECT_FALSE(ViewFitsFile(deep));
    // Writing succeeds even for a tree that is too deep, and the result cannot be read back.
    // ViewFitsFile has to be asked before writing.
    bytes = Written(deep, 1);
    EXPECT_FALSE(ParseViewFile(bytes.data(), bytes.size(), nBuildTime, back));
}

TEST(ViewCache, EvictsTheLeastRecentlyUsed)
{
    CViewCache cache(5);
    auto key = [](int64_t n) { return BackupSetKey{1, 2, n}; };
    std::vector<BSDirViewPtr> views;
    for (int64_t n = 1; n <= 5; ++n) {
        // The vector keeps a second reference to each view, so the cache holds one and the test
        // the other. After an eviction the use count drops from 2 to 1.
        views.push_back(std::make_shared<CBSDirView>());
        cache.Put(key(n), views.back(), 100 + n);
    }
    int64_t nBuildTime = 0;
    // Set 1 found just before the sixth comes: set 2 goes instead.
    EXPECT_EQ(cache.Find(key(1), nBuildTime), views[0]);
    EXPECT_EQ(nBuildTime, 101);
    auto sixth = std::make_shared<CBSDirView>();
    // Finding set 1 made it the most recent, so the order from oldest is 2, 3, 4, 5, 1. The sixth
    // key exceeds the capacity of 5 and pushes out set 2.
    cache.Put(key(6), sixth, 106);
    EXPECT_EQ(cache.Size(), 5u);
    nBuildTime = -1;
    EXPECT_EQ(cache.Find(key(2), nBuildTime), nullptr);
    EXPECT_EQ(nBuildTime, -1);  // untouched on a miss
    EXPECT_NE(cache.Find(key(1), nBuildTime), nullptr);
    // An evicted view lives on for its holder.
    EXPECT_EQ(views[1].use_count(), 1);

    // A key already cached is replaced without eviction.
    auto replacement = std::make_shared<CBSDirView>();
    cache.Put(key(3), replacement, 999);
    EXPECT_EQ(cache.Size(), 5u);
    EXPECT_EQ(cache.Find(key(3), nBuildTime), replacement);
    EXPECT_EQ(nBuildTime, 999);
    // Had the replacement of set 3 evicted something, one of these four would be missing although
    // the size is still checked as 5.
    for (int64_t n : {1, 4, 5, 6})
        EXPECT_NE(cache.Find(key(n), nBuildTime), nullptr) << n;

    cache.Remove(key(4));
    cache.Remove(key(42));  // not cached: nothing happens
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_EQ(cache.Find(key(4), nBuildTime), nullptr);
}
