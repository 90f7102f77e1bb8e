// A media order's disk tree as the writer's layout, catalogue and
// information files leave it, read back with the tests' independent media
// reader: files split across tiny disks rejoin to their content, and the
// catalogue rows equal the records that went in, from the spill file and
// from memory alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "activity/media/mediacatalogset.h"
#include "activity/media/mediadisks.h"
#include "common/mediareader.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"

namespace {

using mediareader::CMediaReader;

// Builds a complete media order on 1 MiB disks and compares what CMediaReader reads from it with
// the records and contents that went in. MakeOrder lays the files out through LayFile, drains half
// of the records into the spill file and exports the rest from memory; the tests then open the
// request directory with a reader. The fixture's members keep the expected values. One test
// compares everything, with and without a key, another damages a new order in each case and
// expects a matching error text, and the last checks the reader's UTF-16 decoding alone.
const std::string kReadbackKey = "0123456789abcdef0123456789abcdef";

// Fills the string from a linear congruential generator, so the same size and seed give the same
// bytes on each run. Different seeds per file let a part joined to the wrong file show up as a
// difference in content.
std::string PatternBytes(size_t nSize, unsigned nSeed)
{
    std::string s(nSize, '\0');
    uint32_t x = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nSize; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, since the low bits of such a generator modulo 2^32 repeat after
        // short periods. The lowest byte would recur every 256 steps and could hide blocks that
        // were swapped.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// A file as the order's processing stage would lay it out: blocks of up to
// 64 KiB, each charged on its own, the next disk started when a block finds
// no room; a part per disk under the same relative name.
struct LaidFile {
    // What the catalogue row must say after the round trip; sContent below is what rejoining the
    // parts must yield.
    MediaFileRecord record;
    std::string sContent;
};

class MediaReadbackTest : public ::testing::Test, protected CTestDir {
protected:
    MediaReadbackTest() : CTestDir("qvmediaread_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Names the request directory: the layout appends the number to its base path, and RequestDir
    // builds the same path for the reader.
    static constexpr int64_t kRequest = 17;

    // Writes sContent as parts of file nFileId in directory nDir of
    // application nApp; the record gets the disks, sizes and names.
    void LayFile(CMediaDiskLayout& layout, const std::string& sKey, int nLevel, int64_t nApp, int64_t nDir,
                 int64_t nFileId, const std::string& sName, const std::string& sContent, LaidFile& out)
    {
        out.sContent = sContent;
        MediaFileRecord& r = out.record;
        r.nDirType = 0;
        r.nPathId = nDir;
        r.nFileId = nFileId;
        r.nBackupTime = 1700000000 + nFileId;
        r.nFileSize = static_cast<int64_t>(sContent.size());
        // The offsets 7 and 9 keep the three sizes apart, so a row with two size columns exchanged
        // cannot compare equal.
        r.nOriginalSize = r.nFileSize + 7;
        r.nStreamSize = r.nFileSize + 9;
        r.nHeaderSize = 96 + static_cast<int64_t>(sName.size());
        r.sFileName = sName;
        r.nModifyTime = 1600000000;
        r.nGmtTime = 1600000000;
        r.nAttributes = 0x20;
        r.nHeaderFlags = 0x2000;
        // The relative name is the same on each disk the file touches. At level 7, application 1,
        // directory 40000 and file 12 give 1/3/40000/12, the path that the damage cases use.
        const std::string sRel = CMediaReader::PartName(nApp, nDir, nFileId, nLevel, r.nBackupTime);
        std::unique_ptr<CQvEncFileStream> part;
        int64_t nPartDisk = 0;
        CApiError error;
        size_t nDone = 0;
        while (nDone < sContent.size()) {
            int64_t nPiece = std::min<int64_t>(65536, static_cast<int64_t>(sContent.size() - nDone));
            // The free space already has the fixed overhead taken off and is rounded to whole
            // blocks. With 10,000 bytes remaining it is (10,000 - 512) / 2,048 = 4 blocks, or
            // 8,192 bytes.
            int64_t nFree = layout.GetFreeSpace();
            if (nFree < nPiece) {
                // Zero or a negative value means that not even one block fits. The new disk is
                // started without writing, and the loop measures the free space again.
                if (nFree <= 0) {
                    ASSERT_TRUE(layout.NewDisk(error)) << error.m_sText;
                    continue;
                }
                // Fills the rest of the disk with a shorter piece; what is left of the content
                // follows on the next disk.
                nPiece = nFree;
            }
            // nPartDisk starts at 0, so the first piece opens a part, and later pieces open one
            // only after the disk has changed. Assigning the new stream destroys the one for the
            // previous disk.
            if (nPartDisk != layout.GetDiskNumber()) {
                nPartDisk = layout.GetDiskNumber();
                std::string sPath = layout.DiskDirectory(nPartDisk) + "/" + sRel;
                std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
                part = std::make_unique<CQvEncFileStream>(reinterpret_cast<const unsigned char*>(sKey.data()),
                                                          static_cast<uint32_t>(sKey.size()));
                ASSERT_TRUE(part->Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error)) << sPath;
                // The first disk is set once, while it is still 0, but the last disk moves on with
                // each new part. A file with parts on disks 1, 2 and 3 ends with the range 1 to 3.
                if (r.nDiskFirst == 0)
                    r.nDiskFirst = static_cast<int16_t>(nPartDisk);
                r.nDiskLast = static_cast<int16_t>(nPartDisk);
            }
            ASSERT_TRUE(part->Write(sContent.data() + nDone, static_cast<uint32_t>(nPiece), error));
            // Must follow each write, because the next round takes its free space from the layout
            // and would otherwise overfill the disk.
            layout.ChargeSpace(nPiece);
            nDone += static_cast<size_t>(nPiece);
        }
    }

    // A whole order: two directories of two applications, four files (one
    // over three disks), a mail, an AS400 object and a component reference;
    // the first checkpoint spills half, the export takes the rest from
    // memory.  1 MiB disks, 512 bytes fixed overhead, 2,048-byte blocks.
    void MakeOrder(const std::string& sKey, int nLevel)
    {
        m_pLayout = std::make_unique<CMediaDiskLayout>(Dir() + "/", kRequest, MediaParameters{1, 0, 512, 0, 2048},
                                                       sKey);
        CMediaDiskLayout& layout = *m_pLayout;
        // Set before NewDisk, which writes both texts onto the disk. The characters take two,
        // three and four bytes in UTF-8, the last one a surrogate pair in UTF-16. The second
        // literal is split because the e would otherwise be read as part of the hex escape.
        layout.SetDiskTexts("Order \xC3\x84 \xE2\x82\xAC \xF0\x9D\x84\x9E", "Ship to: Hauptstra\xC3\x9F" "e 1");
        CSimpleErrorHolder holder;
        ASSERT_TRUE(layout.CreateRequestDirectory(&holder));
        CApiError error;
        ASSERT_TRUE(layout.NewDisk(error));

        // Id 40000 comes before id 5 and must come back in that place, so the rows may not be
        // sorted by id. It is also too large for a signed 16-bit number.
        m_Paths = {MediaPathRecord{40000, 1, 40000, 0, "C:", "\\Users\\a"},
                   MediaPathRecord{5, 2, 5, 13, "", "\\Mail box"}};
        m_Files.resize(4);
        LayFile(layout, sKey, nLevel, 1, 40000, 11, "small.txt", PatternBytes(200000, 1), m_Files[0]);
        // The TAB in the name would split the row if it were written as it is, since TABs separate
        // the columns.
        LayFile(layout, sKey, nLevel, 1, 40000, 12, "big\tname.bin", PatternBytes(1900000, 2), m_Files[1]);
        LayFile(layout, sKey, nLevel, 2, 5, 13, "mail 1", PatternBytes(10, 3), m_Files[2]);
        LayFile(layout, sKey, nLevel, 2, 5, 14, "\xE2\x82\xAC.eml", PatternBytes(3000, 4), m_Files[3]);
        // A failed ASSERT inside LayFile only returns from LayFile, so the failure has to be
        // looked for here before the records are used.
        ASSERT_FALSE(HasFatalFailure());
        m_Mail.nFileId = 13;
        m_Mail.sSubject = "Hello";
        // The two addresses are joined by a form feed, which has to survive the round trip, unlike
        // the TAB in a file name.
        m_Mail.sTo = "a@example.org\fb@example.org";
        m_Mail.nMailSize = 10;
        m_Mail.nImportance = 2;
        m_Mail.nPriority = 1;
        m_AS400 = MediaAS400Record{14, "OBJ1", "*FILE", 4096};
        m_ComRef = MediaComponentRefRecord{14, 3, 11, 2, "Writer", 5, "", ""};

        CMediaCatalog catalog;
        CQvBinaryFileStream spill;
        ASSERT_TRUE(spill.Open(layout.SpillFilePath().c_str(), CQvBinaryFileStream::OPEN_WRITE, error));
        std::string sKeyRecord;
        AppendSpillKeyRecord(sKeyRecord, 0, "");
        ASSERT_TRUE(spill.Write(sKeyRecord.data(), static_cast<uint32_t>(sKeyRecord.size()), error));
        catalog.Add(m_Paths[0]);
        catalog.Add(m_Files[0].record);
        catalog.Add(m_Files[1].record);
        catalog.Add(m_Mail);
        ASSERT_TRUE(catalog.Drain(spill, MediaDiskState{layout.GetDiskNumber(), layout.GetRemaining()}, error));
        // The records up to here come from the spill file and those added below from memory, so
        // each half covers one of the two sources of Export.
        spill.Close(error);
        catalog.Add(m_Paths[1]);
        catalog.Add(m_Files[2].record);
        catalog.Add(m_Files[3].record);
        catalog.Add(m_AS400);
        catalog.Add(m_ComRef);
        ASSERT_TRUE(catalog.Export(layout, layout.SpillFilePath(), sKey, &holder));
        ASSERT_TRUE(holder.m_Errors.empty()) << holder.m_Errors[0].m_sText;
    }

    std::string RequestDir() const { return Dir() + "/" + std::to_string(kRequest); }

    std::unique_ptr<CMediaDiskLayout> m_pLayout;
    std::vector<MediaPathRecord> m_Paths;
    std::vector<LaidFile> m_Files;
    MediaMailRecord m_Mail;
    MediaAS400Record m_AS400;
    MediaComponentRefRecord m_ComRef;
};

TEST_F(MediaReadbackTest, ReadsTheWrittenOrderBackWithEveryFileRejoined)
{
    const struct {
        std::string sKey;
        int nLevel;
    } kCases[] = {{"", 7}, {kReadbackKey, 8}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sKey.empty() ? "plain, level 7" : "keyed, level 8");
        // Both cases run in one test and share its temporary directory, so the order of the
        // previous case is removed before the next is built.
        std::filesystem::remove_all(RequestDir());
        MakeOrder(c.sKey, c.nLevel);
        ASSERT_FALSE(HasFatalFailure());

        CMediaReader reader(RequestDir(), c.sKey);
        ASSERT_TRUE(reader.Read()) << reader.Error();
        // 2.1 MB of data over 1 MiB disks: three disks.
        ASSERT_EQ(3u, reader.Disks().size());
        for (const auto& disk : reader.Disks()) {
            EXPECT_EQ("Order \xC3\x84 \xE2\x82\xAC \xF0\x9D\x84\x9E", disk.sLabel);
            EXPECT_EQ("Ship to: Hauptstra\xC3\x9F" "e 1", disk.sShipTo);
            // A disk filled with data files alone may have no catalogue directory, and then there
            // is no schema to compare.
            if (disk.bHasCatalog) {
                EXPECT_EQ(MediaSchemaText(), disk.sSchema);
                EXPECT_EQ(!c.sKey.empty(), disk.bSchemaEnciphered);
            }
        }
        // The first disk names the last one, not the one that follows it, so a reader can go
        // straight to the end of the set.
        EXPECT_EQ(3, reader.Disks()[0].nContinue);
        // Disk 2 was filled by data files: no continuation of its own.
        EXPECT_EQ(-1, reader.Disks()[1].nContinue);
        for (const auto& [sName, file] : reader.InfoFiles())
            EXPECT_EQ(!c.sKey.empty(), file.bEnciphered) << sName;

        ASSERT_EQ(2u, reader.Paths().size());
        for (size_t i = 0; i < 2; ++i) {
            const auto& got = reader.Paths()[i];
            const auto& want = m_Paths[i];
            EXPECT_EQ(std::tie(want.nId, want.nShareId, want.nDirId, want.nDirType, want.sShareName, want.sDirName),
                      std::tie(got.nId, got.nShareId, got.nDirId, got.nDirType, got.sShareName, got.sDirName));
        }
        ASSERT_EQ(4u, reader.Files().size());
        // Files 11 and 12 came through the spill file and 13 and 14 from memory; the rows must
        // appear in that order.
        for (size_t i = 0; i < 4; ++i) {
            const auto& got = reader.Files()[i];
            const MediaFileRecord& want = m_Files[i].record;
            SCOPED_TRACE(want.nFileId);
            EXPECT_EQ(std::make_tuple(int64_t{want.nDiskFirst}, int64_t{want.nDiskLast}, want.nPathId, want.nFileId,
                                      want.nHeaderSize, want.nFileSize, want.nOriginalSize, want.nStreamSize,
                                      want.nBackupTime, want.nModifyTime, want.nGmtTime, want.nAttributes,
                                      want.nHeaderFlags),
                      std::make_tuple(got.nDiskFirst, got.nDiskLast, got.nPathId, got.nFileId, got.nHeaderSize,
                                      got.nFileSize, got.nOriginalSize, got.nStreamSize, got.nBackupTime,
                                      got.nModifyTime, got.nGmtTime, got.nAttributes, got.nHeaderFlags));
            // A TAB inside a name comes back as a blank.
            std::string sName = want.sFileName;
            std::replace(sName.begin(), sName.end(), '\t', ' ');
            EXPECT_EQ(sName, got.sFileName);
            std::string sContent;
            ASSERT_TRUE(reader.Rejoin(got, sContent)) << reader.Error();
            // A plain comparison is used because EXPECT_EQ would print both strings on a failure,
            // up to 1.9 MB each.
            EXPECT_TRUE(sContent == m_Files[i].sContent);
            // The first call left the reader to find the parts without being told the level; this
            // one passes the level that the order was laid out with.
            ASSERT_TRUE(reader.Rejoin(got, sContent, c.nLevel)) << reader.Error();
        }
        // The big file runs from disk 1 to disk 3.
        EXPECT_EQ(1, reader.Files()[1].nDiskFirst);
        EXPECT_EQ(3, reader.Files()[1].nDiskLast);

        ASSERT_EQ(1u, reader.Mails().size());
        EXPECT_EQ("a@example.org\fb@example.org", reader.Mails()[0].sTo);
        EXPECT_EQ(std::make_tuple(int64_t{13}, std::string("Hello"), int64_t{10}, int64_t{2}, int64_t{1}),
                  std::make_tuple(reader.Mails()[0].nFileId, reader.Mails()[0].sSubject, reader.Mails()[0].nMailSize,
                                  reader.Mails()[0].nImportance, reader.Mails()[0].nPriority));
        ASSERT_EQ(1u, reader.AS400Objects().size());
        EXPECT_EQ(std::make_tuple(int64_t{14}, std::string("OBJ1"), std::string("*FILE"), int64_t{4096}),
                  std::make_tuple(reader.AS400Objects()[0].nFileId, reader.AS400Objects()[0].sObjectName,
                                  reader.AS400Objects()[0].sObjectType, reader.AS400Objects()[0].nSize));
        ASSERT_EQ(1u, reader.Components().size());
        const auto& com = reader.Components()[0];
        EXPECT_EQ(std::make_tuple(int64_t{14}, int64_t{3}, int64_t{11}, int64_t{2}, std::string("Writer"), int64_t{5},
                                  std::string(), std::string()),
                  std::make_tuple(com.nComponentFileId, com.nComponentGeneration, com.nEntryFileId,
                                  com.nEntryGeneration, com.sEntryName, com.nEntryFlags, com.sExtra1, com.sExtra2));
        // No records of these kinds were added, but the files must still exist: at() throws if the
        // name is missing.
        EXPECT_TRUE(reader.InfoFiles().at("mediagap.txt").lines.empty());
        EXPECT_TRUE(reader.InfoFiles().at("mediaclo.txt").lines.empty());
    }
}

// The reader is only worth its comparisons when it refuses a damaged tree:
// each damage, on a fresh order, must be named.
TEST_F(MediaReadbackTest, NamesADamagedTree)
{
    const std::string sDisk2 = "/DISK002";
    const struct {
        const char* pszWhat;
        bool bKeyed;
        // Receives the request directory. The lambdas have different types and some capture
        // sDisk2, so std::function is what lets them share one array.
        std::function<void(const std::string&)> damage;
        bool bReadFails;  // else the big file's rejoin fails
        // A part of the expected message, so the test proves that the reader failed for the
        // intended reason and not for some other one.
        const char* pszError;
    } kCases[] = {
        {"a middle part removed", false,
         [&](const std::string& s) { std::filesystem::remove(s + sDisk2 + "/1/3/40000/12"); }, false,
         "missing part"},
        {"a part cut short", false,
         [&](const std::string& s) { std::filesystem::resize_file(s + sDisk2 + "/1/3/40000/12", 100); }, false,
         "bytes, the record"},
        {"a part on a disk outside the record's range", false,
         [&](const std::string& s) {
             std::filesystem::create_directories(s + "/DISK003/1/3/40000");
             // File 11 has 200,000 bytes and lies on disk 1 alone, so a part under its name on
             // disk 3 is outside the range in its record. The content does not matter here and is
             // borrowed from file 12.
             std::filesystem::copy_file(s + sDisk2 + "/1/3/40000/12", s + "/DISK003/1/3/40000/11");
         },
         false, "outside disks"},
        {"DISK001 naming a disk that does not exist", false,
         [&](const std::string& s) {
             std::ofstream(s + "/DISK001/catalog/continue.db", std::ios::binary | std::ios::trunc)
                 << std::string("\x07\0\0\0", 4);
         },
         true, "names disk 7 of 3"},
        {"a continuation file of 3 bytes", false,
         [&](const std::string& s) {
             std::ofstream(s + "/DISK001/catalog/continue.db", std::ios::binary | std::ios::trunc)
                 << std::string("\x03\0\0", 3);
         },
         true, "not 4 bytes"},
        {"a disk missing", false,
         [&](const std::string& s) { std::filesystem::rename(s + sDisk2, s + "/gone"); }, true, "DISK002: missing"},
        {"an information file twice", false,
         [&](const std::string& s) {
             for (int n = 1; n <= 3; ++n) {
                 std::string sFrom = s + "/DISK00" + std::to_string(n) + "/catalog/mediafil.txt";
                 if (std::filesystem::exists(sFrom)) {
                     // Copies to a disk other than the source: from disk 1 to disk 2, from disk 2
                     // or 3 to disk 1.
                     std::string sTo = s + "/DISK00" + std::to_string(n == 1 ? 2 : 1) + "/catalog/mediafil.txt";
                     // The target disk may have no catalogue directory yet, and copy_file does not
                     // create one.
                     std::filesystem::create_directories(std::filesystem::path(sTo).parent_path());
                     std::filesystem::copy_file(sFrom, sTo);
                     // Without the return, a copy made on disk 2 would be found in the next round
                     // and copied back to disk 1, where copy_file throws because the file exists.
                     return;
                 }
             }
         },
         true, "also on DISK"},
        {"a keyed order read without its key", true, [](const std::string&) {}, true, "no key was given"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(RequestDir());
        // Level 7 is fixed because the part paths in the table above are written for it.
        MakeOrder(c.bKeyed ? kReadbackKey : "", 7);
        ASSERT_FALSE(HasFatalFailure());
        c.damage(RequestDir());
        // The empty key matches the plain orders; for the keyed order it is itself the condition
        // under test, which is why that case damages nothing.
        CMediaReader reader(RequestDir(), "");
        if (c.bReadFails) {
            EXPECT_FALSE(reader.Read());
            EXPECT_NE(std::string::npos, reader.Error().find(c.pszError)) << reader.Error();
            continue;
        }
        // Damage to the parts does not show while the catalogue is read; it comes out when a file
        // is rejoined.
        ASSERT_TRUE(reader.Read()) << reader.Error();
        std::string sContent;
        bool bAll = true;
        std::string sError;
        for (const auto& file : reader.Files())
            if (!reader.Rejoin(file, sContent)) {
                bAll = false;
                // The text is copied at once, so the check below does not depend on what Error()
                // returns after the remaining files have been tried.
                sError = reader.Error();
            }
        EXPECT_FALSE(bAll);
        EXPECT_NE(std::string::npos, sError.find(c.pszError)) << sError;
    }
}

TEST(MediaReaderText, DecodesUtf16AndRefusesBrokenSurrogates)
{
    std::string s;
    // The last two units are D834 and DD1E: 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, which is F0
    // 9D 84 9E in UTF-8. The length is given because the literal contains zero bytes.
    EXPECT_TRUE(mediareader::Utf16LeToUtf8(std::string("A\0\xAC\x20\x34\xD8\x1E\xDD", 8), s));
    EXPECT_EQ("A\xE2\x82\xAC\xF0\x9D\x84\x9E", s);
    // In turn: an odd number of bytes, a high surrogate at the end of the text, a low surrogate
    // with no high one before it, and a high surrogate followed by an ordinary letter.
    for (const std::string& bad : {std::string("A", 1), std::string("\x34\xD8", 2), std::string("\x1E\xDD", 2),
                                   std::string("\x34\xD8" "A\0", 4)})
        EXPECT_FALSE(mediareader::Utf16LeToUtf8(bad, s));
}

}  // namespace
