// The directory store on real files: the bytes it writes and reads, the
// fallback to description files, moves into free slots and compaction.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "dirstorefixture.h"

namespace dirstorebytes {

using namespace dirstoretest;

// Checks the directory store by comparing its whole file with images built by hand from a header
// block and slots, and by reading descriptions back through the store. A slot holds a 30-byte
// record header and the body, padded to whole blocks, and carries a free flag, a version and the
// two-part key. Descriptions are filled with different letters, so a comparison shows which copy
// answered: the store's or the description file's. Reads that must fail come back from Get as
// "<fail>". Many tests close or reopen the store to prove that a change is on disk and not just in
// memory.
class DirStore : public DirStoreTest {};

// Opening for writing is enough to create the file: the header block is there before the first
// put. The slots then follow in the order of the puts, not of the keys.
TEST_F(DirStore, CreatesHeaderAndWritesSlotsAsLaidOut)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256));

    const CDirDesc small = Desc(200, 'a');  // 230 bytes: one block
    const CDirDesc large = Desc(300, 'b');  // 330 bytes: two blocks
    Dir(1, 0);
    Dir(2, 9);
    ASSERT_TRUE(store.PutEntry(1, 0, small, err, true)) << err.m_sText;
    ASSERT_TRUE(store.PutEntry(2, 9, large, err, true)) << err.m_sText;
    store.Close();
    // The 230-byte record fills one block and the 330-byte one takes 512 bytes, so the file is 256
    // + 256 + 512 = 1024 bytes. Comparing all of it also covers the padding.
    EXPECT_EQ(ReadDirStore(),
              DirHeaderBlock(256, 256) + DirSlot(256, 0, 3, 1, 0, Body(small)) + DirSlot(256, 0, 3, 2, 9, Body(large)));
    EXPECT_FALSE(HasDescFile(1, 0));  // the fallback was off
}

// A file too short for a header counts as an empty store, not as damage. Read mode leaves its
// bytes alone, while write mode replaces them with a header block. The constructor's block size
// applies only when a header is written: 64 is refused in favour of 256, and a store made with 512
// stays at 512 although 1024 is asked for.
TEST_F(DirStore, ShortFilesAndNewBlockSizes)
{
    struct Case {
        const char* pszName;
        int nMode;
        int nBlockSize;     // given to the constructor
        std::string sFile;  // the file before the open
        std::string sAfter; // the file after it
    };
    const std::string sShort(100, 'q');
    const Case cases[] = {
        {"short file, read", CDirStore::MODE_READ, 256, sShort, sShort},
        {"short file, write", CDirStore::MODE_READ_WRITE, 256, sShort, DirHeaderBlock(256, 256)},
        {"block size 1024", CDirStore::MODE_READ_WRITE, 1024, "", DirHeaderBlock(1024, 1024)},
        {"block size too small", CDirStore::MODE_READ_WRITE, 64, "", DirHeaderBlock(256, 256)},
        {"existing store keeps its own", CDirStore::MODE_READ_WRITE, 1024, DirHeaderBlock(512, 512),
         DirHeaderBlock(512, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteDirStore(c.sFile);
        CDirStore store(kAccount, kBox, kSet, &m_PathManager, c.nBlockSize);
        CApiError err;
        ASSERT_TRUE(store.Open(err, c.nMode)) << err.m_sText;
        EXPECT_TRUE(store.IsOpen());
        EXPECT_FALSE(store.IsDamaged());
        EXPECT_EQ(store.EntryCount(), 0u);
        store.Close();
        EXPECT_EQ(ReadDirStore(), c.sAfter);
    }
}

// One bad slot must not hide the ones behind it: the scan steps over each and still finds (3, 3)
// after three slots it cannot use.
TEST_F(DirStore, ReadsHandMadeStoreWithDamagedSlotsAndTail)
{
    CDirDesc v1 = Desc(180, 'p');
    CDirDesc v3 = Desc(150, 'q');
    CDirDesc freed = Desc(150, 'r');
    std::string sBadCrc = DirSlot(256, 0, 3, 4, 4, Body(Desc(150, 's')));
    // Byte 26 lies inside the 30-byte record header, so the header check fails and the slot is not
    // indexed.
    sBadCrc[26] ^= 1;
    std::string sBadKind = DirSlot(256, 0, 4, 5, 5, Body(Desc(150, 't')));
    std::string sBadMagic = DirSlot(256, 0, 3, 6, 6, Body(Desc(150, 'u')));
    sBadMagic[0] = 'X';
    std::string sBadData = DirSlot(256, 0, 3, 7, 7, Body(Desc(150, 'v')));
    // Byte 40 lies in the body, past the record header. The header still checks out, so the slot
    // is indexed and the damage shows only when the entry is read.
    sBadData[40] ^= 1;  // the Adler-32 no longer matches
    const std::string sFile = DirHeaderBlock(256, 256) + DirSlot(256, 0, 1, 1, 1, Body(v1, 1)) +
                              DirSlot(256, 1, 3, 2, 2, Body(freed)) + sBadCrc + sBadKind + sBadMagic +
                              DirSlot(256, 0, 3, 3, 3, Body(v3)) + sBadData + std::string(20, 'z');
    WriteDirStore(sFile);
    const CDirDesc fileCopy = Desc(160, 'f');
    // (1, 1) and (3, 3) get no description file, so their reads below can succeed only from the
    // store.
    for (int32_t n : {2, 4, 5, 6, 7})
        SaveDescFile(n, n, fileCopy);

    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ)) << err.m_sText;
    EXPECT_TRUE(store.IsDamaged());
    EXPECT_EQ(store.EntryCount(), 3u);  // (1, 1), (3, 3) and the unreadable (7, 7)
    EXPECT_EQ(store.FreeCount(), 1u);
    // Seven one-block slots follow the header, which gives 2048. They are three entries, one free
    // slot and three that are skipped and counted as neither. The 20 bytes of tail lie beyond the
    // end offset.
    EXPECT_EQ(store.GetEndOffset(), 256 + 7 * 256);
    // A version 1 body is read as version 1.
    CDirDesc got(m_PathManager.GetExtendFS());
    Dir(1, 1);
    ASSERT_TRUE(store.GetEntry(1, 1, got, err)) << err.m_sText;
    EXPECT_EQ(got.text1, v1.text1);
    EXPECT_EQ(got.syncTime, v1.syncTime);
    EXPECT_EQ(Get(store, 3, 3), Body(v3));
    // Freed and unindexed entries come from the description file; the
    // indexed but unreadable one fails.
    for (int32_t n : {2, 4, 5, 6})
        EXPECT_EQ(Get(store, n, n), Body(fileCopy)) << n;
    // A description file for (7, 7) exists too, but an indexed entry is never replaced by it: the
    // file may be older than what the store held.
    EXPECT_EQ(Get(store, 7, 7), "<fail>");
    // Nothing is written in read mode.
    store.Close();
    EXPECT_EQ(ReadDirStore(), sFile);
}

// A header that cannot be used does not cost the entries. The open succeeds, the block size falls
// back to 256 and the slots are scanned from there, so the record behind the bad header is still
// found.
TEST_F(DirStore, BadHeaderOpensDamagedWithDefaultBlockSize)
{
    struct Case {
        const char* pszName;
        std::string sHeader;
    };
    std::string sBadCrc = DirHeaderBlock(256, 256);
    sBadCrc[18] ^= 1;
    const Case cases[] = {
        {"crc", sBadCrc},
        {"version", DirHeaderBlock(256, 256, 2)},
        {"block size", DirHeaderBlock(256, 64)},
    };
    const CDirDesc desc = Desc(150, 'k');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteDirStore(c.sHeader + DirSlot(256, 0, 3, 1, 2, Body(desc)));
        CDirStore store(kAccount, kBox, kSet, &m_PathManager);
        CApiError err;
        ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
        EXPECT_TRUE(store.IsDamaged());
        EXPECT_EQ(store.GetBlockSize(), 256);
        EXPECT_EQ(Get(store, 1, 2), Body(desc));
        // The damaged store is rewritten at its compacting close.
        ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
        EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256) + DirSlot(256, 0, 3, 1, 2, Body(desc)));
    }
}

// In read mode a missing store file is no error and is not created. Open returns true, yet IsOpen
// stays false, so callers cannot take the result of Open as proof that a store is there.
TEST_F(DirStore, ReadModeWithoutStoreReadsDescriptionFilesOnly)
{
    const CDirDesc desc = Desc(150, 'm');
    SaveDescFile(1, 3, desc);
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ)) << err.m_sText;
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(Get(store, 1, 3), Body(desc));
    EXPECT_EQ(Get(store, 1, 4), "<fail>");
    // Put on a closed store writes the description file.
    const CDirDesc next = Desc(170, 'n');
    // The fallback is left on here, and with no open store the description file is the only place
    // the put can go.
    ASSERT_TRUE(store.PutEntry(1, 4, next, err)) << err.m_sText;
    EXPECT_EQ(DescFileBody(1, 4), Body(next));
    // Delete and rename of a closed store do nothing.
    EXPECT_TRUE(store.DeleteEntry(1, 3, err));
    EXPECT_TRUE(store.RenameEntry(1, 3, 1, 5, err));
    EXPECT_TRUE(store.CloseAndCompact(err));
    EXPECT_FALSE(DirStoreExists());
}

// A read can also write: in read-write mode a description found only in its file is put into the
// store on the way. After the first Get the file can be removed without losing the entry.
TEST_F(DirStore, ReadWriteModeCopiesDescriptionFilesIntoTheStore)
{
    const CDirDesc desc = Desc(150, 'c');
    SaveDescFile(1, 3, desc);
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_FALSE(store.HasEntry(1, 3));
    EXPECT_EQ(Get(store, 1, 3), Body(desc));
    EXPECT_TRUE(store.HasEntry(1, 3));
    RemoveDescFile(1, 3);
    EXPECT_EQ(Get(store, 1, 3), Body(desc));  // now from the store
    // Application id 0 is never stored.
    SaveDescFile(0, 0, desc);
    EXPECT_EQ(Get(store, 0, 0), Body(desc));
    EXPECT_FALSE(store.HasEntry(0, 0));
    const CDirDesc next = Desc(140, 'o');
    // A put for application id 0 succeeds as well, but it goes to the description file and leaves
    // no entry in the store.
    ASSERT_TRUE(store.PutEntry(0, 0, next, err)) << err.m_sText;
    EXPECT_FALSE(store.HasEntry(0, 0));
    EXPECT_EQ(DescFileBody(0, 0), Body(next));
}

// The store takes the entry in all four cases. The description file is written as well only when
// the setting is 1 and the caller has not turned the fallback off.
TEST_F(DirStore, PutWritesTheDescriptionFileAsConfigured)
{
    struct Case {
        long nSetting;
        bool bNoFallback;
        bool bFileWritten;
    };
    const Case cases[] = {{1, false, true}, {1, true, false}, {0, false, false}, {0, true, false}};
    int32_t nDir = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nSetting << " " << c.bNoFallback);
        COverrideSettings settings;
        settings.SetLong(configid::kDirectoryStore, c.nSetting);
        CDirStore store(kAccount, kBox, kSet, &m_PathManager);
        CApiError err;
        ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
        const CDirDesc desc = Desc(160, 'w');
        // Each case uses a new directory, 11 to 14, so a description file left by an earlier case
        // cannot be mistaken for this one's.
        Dir(1, ++nDir);
        ASSERT_TRUE(store.PutEntry(1, nDir, desc, err, c.bNoFallback)) << err.m_sText;
        EXPECT_TRUE(store.HasEntry(1, nDir));
        EXPECT_EQ(HasDescFile(1, nDir), c.bFileWritten);
    }
}

TEST_F(DirStore, OverSizeDescriptionGoesToTheFileOnly)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    // The limit of 65536 bytes includes the 30-byte record header: this record is exactly 65536
    // bytes and fits, while the next, one byte longer, does not.
    const CDirDesc fits = Desc(65536 - 30, 'x');
    const CDirDesc huge = Desc(65536 - 29, 'y');
    Dir(1, 1);
    Dir(1, 2);
    EXPECT_TRUE(store.PutEntry(1, 1, fits, err, true)) << err.m_sText;
    EXPECT_TRUE(store.HasEntry(1, 1));
    EXPECT_FALSE(HasDescFile(1, 1));
    // Even with the fallback off the description must land somewhere.
    EXPECT_TRUE(store.PutEntry(1, 2, huge, err, true)) << err.m_sText;
    EXPECT_FALSE(store.HasEntry(1, 2));
    EXPECT_TRUE(HasDescFile(1, 2));
}

// Traces the slots by offset. The entry a lies at 256 and b at 512. Grown to 330 bytes, a no
// longer fits its single block, so it moves to the end at 768 and its old slot becomes free.
TEST_F(DirStore, GrownDescriptionMovesAndItsOldSlotIsReused)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    for (int32_t n : {1, 2, 3})
        Dir(1, n);
    const CDirDesc a = Desc(200, 'a');
    const CDirDesc b = Desc(150, 'b');
    ASSERT_TRUE(store.PutEntry(1, 1, a, err, true));
    ASSERT_TRUE(store.PutEntry(1, 2, b, err, true));
    const CDirDesc aGrown = Desc(300, 'A');
    ASSERT_TRUE(store.PutEntry(1, 1, aGrown, err, true));
    EXPECT_EQ(store.FreeCount(), 1u);
    EXPECT_EQ(store.GetEndOffset(), 256 + 256 + 256 + 512);
    const CDirDesc c = Desc(170, 'c');
    // This record needs 200 bytes, so it takes the free block at 256. The end offset stays at 1280
    // because nothing is appended.
    ASSERT_TRUE(store.PutEntry(1, 3, c, err, true));
    EXPECT_EQ(store.FreeCount(), 0u);
    EXPECT_EQ(store.GetEndOffset(), 256 + 256 + 256 + 512);
    store.Close();
    EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256) + DirSlot(256, 0, 3, 1, 3, Body(c)) +
                                  DirSlot(256, 0, 3, 1, 2, Body(b)) + DirSlot(256, 0, 3, 1, 1, Body(aGrown)));
}

// The store's copy of a description is the current one: when it cannot be
// read the read fails, and a description file (which may be older) is not
// taken instead; writing the directory again makes it readable.
TEST_F(DirStore, UnreadableEntryFailsUntilItIsWrittenAgain)
{
    const CDirDesc stored = Desc(150, 's');
    std::string sSlot = DirSlot(256, 0, 3, 1, 1, Body(stored));
    // Byte 50 is in the body, so the open finds a valid record header and reports no damage. The
    // store is marked damaged only by the first read that checks the body.
    sSlot[50] ^= 1;
    WriteDirStore(DirHeaderBlock(256, 256) + sSlot);
    const CDirDesc fileCopy = Desc(150, 'f');
    SaveDescFile(1, 1, fileCopy);
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_FALSE(store.IsDamaged());
    CDirDesc desc(m_PathManager.GetExtendFS());
    EXPECT_FALSE(store.GetEntry(1, 1, desc, err));
    EXPECT_TRUE(HasKey(err, "QVERR_STREAM_CHECKSUM_INVALID")) << err.m_sText;
    // The error has to name the directory, so that the user can tell which one must be written
    // again.
    EXPECT_NE(err.m_sText.find(Dir(1, 1)), std::string::npos) << err.m_sText;
    EXPECT_TRUE(store.IsDamaged());
    EXPECT_EQ(Get(store, 1, 1), "<fail>");  // still, and the store is not rewritten
    EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256) + sSlot);
    const CDirDesc fresh = Desc(150, 'n');
    // The new body needs the same single block, so it replaces the unreadable one in place. The
    // file compared below still has just one slot.
    ASSERT_TRUE(store.PutEntry(1, 1, fresh, err, true)) << err.m_sText;
    EXPECT_EQ(Get(store, 1, 1), Body(fresh));
    store.Close();
    EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256) + DirSlot(256, 0, 3, 1, 1, Body(fresh)));
}

// The 20-byte body has matching checksums but is too short to be a description, so the length must
// be checked apart from them. The failed read marks the store damaged.
TEST_F(DirStore, TooShortBodyIsDamageNotARead)
{
    WriteDirStore(DirHeaderBlock(256, 256) + DirSlot(256, 0, 3, 1, 1, std::string(20, 'x')));
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ)) << err.m_sText;
    EXPECT_EQ(Get(store, 1, 1), "<fail>");
    EXPECT_TRUE(store.IsDamaged());
}

// Both operations must be on disk at once, since the store is opened again straight after them.
// Missing keys are no error, but a target with application id 0 or a negative directory id is.
TEST_F(DirStore, RenameAndDelete)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    const CDirDesc a = Desc(150, 'a');
    const CDirDesc b = Desc(150, 'b');
    for (int32_t n : {1, 2, 3})
        Dir(1, n);
    ASSERT_TRUE(store.PutEntry(1, 1, a, err, true));
    ASSERT_TRUE(store.PutEntry(1, 2, b, err, true));
    // Missing keys: success, nothing changes.
    const std::string sBefore = ReadDirStore();
    EXPECT_TRUE(store.DeleteEntry(9, 9, err));
    EXPECT_TRUE(store.RenameEntry(9, 9, 1, 1, err));
    EXPECT_EQ(ReadDirStore(), sBefore);
    // A key the scan would skip is refused.
    EXPECT_FALSE(store.RenameEntry(1, 1, 0, 1, err));
    EXPECT_FALSE(store.RenameEntry(1, 1, 1, -1, err));
    // Renaming onto a live key frees the displaced record.
    ASSERT_TRUE(store.RenameEntry(1, 1, 1, 2, err)) << err.m_sText;
    // The first slot now carries the key (1, 2) and the second, which held b, is free. If it
    // stayed live, a scan would find two records for one key.
    EXPECT_FALSE(store.HasEntry(1, 1));
    EXPECT_EQ(store.FreeCount(), 1u);
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_EQ(Get(store, 1, 2), Body(a));
    EXPECT_FALSE(store.HasEntry(1, 1));
    ASSERT_TRUE(store.DeleteEntry(1, 2, err));
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_EQ(store.EntryCount(), 0u);
    EXPECT_EQ(store.FreeCount(), 2u);
}

// Deleting leaves the slot in the file, and only CloseAndCompact gives the space back, once enough
// slots are free or the store is damaged. It also closes the store, so each round has to open it
// again.
TEST_F(DirStore, CompactionRewritesOnlyPastTheThreshold)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    for (int32_t n = 0; n < 21; ++n) {
        Dir(1, n);
        ASSERT_TRUE(store.PutEntry(1, n, Desc(150, static_cast<char>('a' + n)), err, true));
    }
    // One free slot among 20 slots: exactly 5 percent, no rewrite.
    ASSERT_TRUE(store.DeleteEntry(1, 20, err));
    const std::string sBefore = ReadDirStore();
    ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
    EXPECT_EQ(ReadDirStore(), sBefore);
    // Two among 20: rewritten without free slots, in key order.
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    ASSERT_TRUE(store.DeleteEntry(1, 0, err));
    ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
    // The 19 remaining records take one block each: 256 + 4864 = 5120 bytes.
    EXPECT_EQ(ReadDirStore().size(), static_cast<size_t>(256 + 19 * 256));
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    EXPECT_EQ(store.EntryCount(), 19u);
    EXPECT_EQ(store.FreeCount(), 0u);
    // With entry 0 gone, this record has moved from offset 2048 to 1792. Reading it back shows
    // that the index follows the rewritten positions.
    EXPECT_EQ(Get(store, 1, 7), Body(Desc(150, 'h')));
    // A store whose entries are all deleted becomes a bare header block.
    for (int32_t n = 1; n < 20; ++n)
        ASSERT_TRUE(store.DeleteEntry(1, n, err));
    ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
    EXPECT_EQ(ReadDirStore(), DirHeaderBlock(256, 256));
    EXPECT_FALSE(store.IsOpen());
}

}  // namespace dirstorebytes
