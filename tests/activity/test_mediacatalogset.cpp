// The catalogue of a media run: checkpoints into meta.db and the export
// into the disks' catalogue directories, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "activity/media/mediacatalogset.h"
#include "activity/media/mediadisks.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/filestream.h"

namespace {

// Drives CMediaCatalog on real files: records are added, Drain moves them into a spill stream, and
// Export joins the spill file with what is still in memory into text tables on the disks of a
// CMediaDiskLayout. The spill stream is closed before Export is given the file's path. The fixture
// supplies a temporary directory and lists the record types of a spill file. Expected table text
// is built by putting a zero byte after each character, which gives UTF-16LE for ASCII input only.
std::string Utf16Of(const std::string& sText)
{
    std::string s;
    for (char c : sText) {
        s += c;
        s += '\0';
    }
    return s;
}

MediaFileRecord NamedFile(int64_t nFileId, const std::string& sName)
{
    MediaFileRecord r;
    r.nDiskFirst = r.nDiskLast = 1;
    r.nFileId = nFileId;
    r.sFileName = sName;
    return r;
}

class MediaCatalogTest : public ::testing::Test, protected CTestDir {
protected:
    MediaCatalogTest() : CTestDir("qvmediacat_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // All types of the spill file in order.
    std::vector<int32_t> SpillTypes(const std::string& sPath)
    {
        std::vector<int32_t> types;
        CMediaSpillReader reader;
        CApiError error;
        EXPECT_TRUE(reader.Open(sPath, error));
        int32_t nType = 0;
        std::string sPayload;
        while (reader.Next(nType, sPayload, error))
            types.push_back(nType);
        // The loop stops at the first false from Next, so this check is what tells the regular end
        // of the file from a list cut off by a damaged record.
        EXPECT_FALSE(reader.Failed());
        return types;
    }
};

TEST_F(MediaCatalogTest, CheckpointDrainsInKindOrderAndKeepsRecordsOnFailure)
{
    CMediaCatalog catalog;
    // The kinds are added in a different order from the one expected in the spill file, so the
    // final comparison shows that Drain sorts by kind and does not follow the Add calls.
    catalog.Add(MediaPathRecord{1, 0, 1, 13, "s", "d"});
    catalog.Add(NamedFile(1, "a"));
    catalog.Add(MediaComponentRefRecord{1, 1, 2, 2, "c", 0, "", ""});
    catalog.Add(MediaAS400Record{3, "o", "t", 1});
    catalog.Add(MediaMailRecord{});
    // A second item of the same file id replaces the first.
    Ombrix::Item item;
    item.ItemData.itemName = "old";
    catalog.Add(MediaItemRecord{4, item});
    item.ItemData.itemName = "new";
    catalog.Add(MediaItemRecord{4, item});
    catalog.Add(Office365ItemRecord{});

    // A stream that cannot be written: the records stay in memory.
    std::ofstream(Path("meta.db"), std::ios::binary) << "";
    CApiError error;
    {
        CQvBinaryFileStream readOnly;
        ASSERT_TRUE(readOnly.Open(Path("meta.db").c_str(), CQvBinaryFileStream::OPEN_READ, error));
        EXPECT_FALSE(catalog.Drain(readOnly, MediaDiskState{1, 100}, error));
        EXPECT_NE(0, error.m_nNumber);
    }
    // Eight Add calls leave seven records, because the two items share id 4. The failed Drain must
    // have dropped none of them, or a retry would lose catalogue rows.
    EXPECT_EQ(7u, catalog.Pending());
    EXPECT_EQ(0u, std::filesystem::file_size(Path("meta.db")));

    CQvBinaryFileStream spill;
    // The same error object took the failure above, so it is emptied before it is used again.
    error.Clear();
    ASSERT_TRUE(spill.Open(Path("meta.db").c_str(), CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE,
                           error));
    ASSERT_TRUE(catalog.Drain(spill, MediaDiskState{1, 100}, error)) << error.m_sText;
    EXPECT_EQ(0u, catalog.Pending());
    // Nothing held: nothing written, not even a disk state.
    ASSERT_TRUE(catalog.Drain(spill, MediaDiskState{2, 5}, error));
    spill.Close(error);
    // A single disk state closes the list. The second Drain had no records to write, so its state
    // of disk 2 does not appear.
    EXPECT_EQ((std::vector<int32_t>{kSpillFile, kSpillDirectory, kSpillMail, kSpillAS400, kSpillComponentRef,
                                    kSpillItem, kSpillCloudItem, kSpillDiskState}),
              SpillTypes(Path("meta.db")));
}

TEST_F(MediaCatalogTest, ExportJoinsSpillAndMemoryAndSpansDisks)
{
    // 1 MiB disks with cost = size: the information files go on disk 1
    // unless it is full.
    CMediaDiskLayout layout(Dir() + "/", 31, MediaParameters{1, 0, 0, 0, 1}, "");
    CSimpleErrorHolder holder;
    ASSERT_TRUE(layout.CreateRequestDirectory(&holder));
    CApiError error;
    ASSERT_TRUE(layout.NewDisk(error));

    CMediaCatalog catalog;
    CQvBinaryFileStream spill;
    ASSERT_TRUE(spill.Open(layout.SpillFilePath().c_str(), CQvBinaryFileStream::OPEN_WRITE, error));
    std::string sKeyRecord;
    // Drain writes no key record of its own, as the type list of the first test shows, so one is
    // put at the head of the stream here.
    AppendSpillKeyRecord(sKeyRecord, 0, "");
    ASSERT_TRUE(spill.Write(sKeyRecord.data(), static_cast<uint32_t>(sKeyRecord.size()), error));
    catalog.Add(NamedFile(1, "first"));
    ASSERT_TRUE(catalog.Drain(spill, MediaDiskState{1, 0}, error));
    spill.Close(error);
    // These two stay in memory, while "first" is already in the spill file. Export has to merge
    // both sources.
    catalog.Add(NamedFile(2, "second"));
    catalog.Add(MediaComponentRefRecord{4, 5, 6, 7, "e", 8, "", ""});

    // Fill disk 1 so that the catalogue lands on disk 2.
    layout.ChargeSpace(layout.GetFreeSpace() - 100);
    ASSERT_TRUE(catalog.Export(layout, layout.SpillFilePath(), "", &holder));
    ASSERT_TRUE(holder.m_Errors.empty()) << holder.m_Errors[0].m_sText;

    EXPECT_EQ(2, layout.GetDiskNumber());
    const std::string sCatalog1 = layout.CatalogDirectory(1);
    const std::string sCatalog2 = layout.CatalogDirectory(2);
    // DISK001 points at the last disk.
    EXPECT_EQ(std::string("\x02\0\0\0", 4), ReadFile(sCatalog1 + "/continue.db"));
    const std::string sFiles =
        ReadFile(std::filesystem::exists(sCatalog1 + "/mediafil.txt") ? sCatalog1 + "/mediafil.txt"
                                                                       : sCatalog2 + "/mediafil.txt");
    const std::string sFirst = Utf16Of("first");
    const std::string sSecond = Utf16Of("second");
    ASSERT_NE(std::string::npos, sFiles.find(sFirst));
    // Spilled rows come before rows from memory, which keeps the order in which the records were
    // added.
    EXPECT_LT(sFiles.find(sFirst), sFiles.find(sSecond));
    EXPECT_EQ(0, sFiles.compare(0, 2, "\xFF\xFE"));
    for (const char* pszName : kMediaInfoFileNames) {
        EXPECT_TRUE(std::filesystem::exists(sCatalog1 + "/" + pszName) ||
                    std::filesystem::exists(sCatalog2 + "/" + pszName))
            << pszName;
        std::string sTemporary = layout.RequestDirectory() + "/" + pszName;
        // Swaps the last three characters, so mediafil.txt becomes mediafil.tmp. The replacement
        // relies on each name ending in a three-letter extension.
        sTemporary.replace(sTemporary.size() - 3, 3, "tmp");
        EXPECT_FALSE(std::filesystem::exists(sTemporary)) << sTemporary;
    }
    EXPECT_EQ(std::string("\xFF\xFE", 2), ReadFile(sCatalog2 + "/mediagap.txt"));
    // Columns are separated by TABs and the row ends in CR LF. The two empty strings at the end
    // still count as columns, hence the two TABs after the 8.
    EXPECT_EQ("\xFF\xFE" + Utf16Of("4\t5\t6\t7\te\t8\t\t\r\n"), ReadFile(sCatalog2 + "/mediacom.txt"));
}

TEST_F(MediaCatalogTest, ExportFailsOnADamagedSpillFile)
{
    CMediaDiskLayout layout(Dir() + "/", 32, MediaParameters{}, "");
    CSimpleErrorHolder holder;
    ASSERT_TRUE(layout.CreateRequestDirectory(&holder));
    CApiError error;
    ASSERT_TRUE(layout.NewDisk(error));
    std::string s;
    AppendSpillRecord(s, NamedFile(1, "x"));
    // Cutting three bytes leaves the only record incomplete. The temporary stream closes at the
    // end of the statement, so the bytes are on disk before Export reads them.
    std::ofstream(layout.SpillFilePath(), std::ios::binary) << s.substr(0, s.size() - 3);
    CMediaCatalog catalog;
    EXPECT_FALSE(catalog.Export(layout, layout.SpillFilePath(), "", &holder));
    ASSERT_FALSE(holder.m_Errors.empty());
    EXPECT_FALSE(std::filesystem::exists(layout.CatalogDirectory(1) + "/mediafil.txt"));
}

}  // namespace
