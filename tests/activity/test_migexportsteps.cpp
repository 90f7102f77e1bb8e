// The steps of a migration export that work on files alone: the item list
// reopened after a kill (a partial record cut, records across read
// buffers), the accounting of finished items (a resumed run ends with the
// counters, statistics and link records of an uninterrupted one), the copy
// of one stored file (whole, empty, or nothing left behind) and the names of
// the export tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/migration/migcopy.h"
#include "activity/migration/migdumpreader.h"
#include "activity/migration/migledger.h"
#include "activity/migration/migresume.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "common/tmpfsmount.h"
#include "ombrixapi/apierror.h"

namespace migexportstepstest {

// Builds a record with account 11, client 21 and, except for kind 120, application 1. The expected
// statistics further down use the same account and client, so changing these constants means
// changing both places.
ExportItem Item(int64_t nKind, int64_t nSet, int64_t nFile, int64_t nGeneration, int64_t nLibrary = 0,
                int64_t nProtected = 0, int64_t nStored = 0)
{
    ExportItem item;
    item.m_nKind = nKind;
    item.m_nAccountId = 11;
    item.m_nClientId = 21;
    item.m_nSetId = nSet;
    item.m_nApplicationId = nKind == 120 ? 0 : 1;
    item.m_nFileId = nFile;
    item.m_nGeneration = nGeneration;
    item.m_nLibraryId = nLibrary;
    item.m_nProtectedSize = nProtected;
    item.m_nStoredSize = nStored;
    return item;
}

class MigExportSteps : public ::testing::Test, protected CTestDir {};

TEST_F(MigExportSteps, AReopenedItemListCutsAPartialRecordAndReadsAcrossBuffers)
{
    const std::string sPath = Path("mig_resume");
    // A record takes 52 bytes, so the first 65,536 bytes hold 1,260 whole records (65,520 bytes)
    // and 16 bytes of the next one. That record, with file id 1260, has to be joined from two
    // reads.
    const int kItems = 3000;  // 156,000 bytes: records span the 65,536-byte reads
    {
        // The inner scope ends this list object before the file is opened again by other means.
        CMigResumeFile list;
        CApiError error;
        ASSERT_TRUE(list.Create(sPath, 2, 11, 21, error)) << error.m_sText;
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(list.Append(Item(102, 1, i + 1, 1, 0, i, 2 * i), error));
        ASSERT_TRUE(list.Close(error)) << error.m_sText;
    }
    // Create itself writes one record ahead of the appended ones, hence kItems + 1: 52 * 3001 =
    // 156,052 bytes.
    EXPECT_EQ(ReadFileBytes(sPath).size(), 52u * (kItems + 1));
    // A run killed inside a write: 20 bytes of a record.
    {
        std::FILE* f = std::fopen(sPath.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        // The file is now 156,072 bytes, which leaves a remainder of 20 when divided by 52. That
        // remainder is how a record cut short shows itself.
        std::fwrite("twenty bytes of junk", 1, 20, f);
        std::fclose(f);
    }
    {
        CMigResumeFile list;
        std::vector<ExportItem> records;
        CApiError error;
        ASSERT_TRUE(list.Reopen(sPath, records, error)) << error.m_sText;
        // The partial record must be neither returned nor reported as an error: Reopen succeeds
        // with the 3,001 whole records.
        ASSERT_EQ(records.size(), static_cast<size_t>(kItems + 1));
        // The three numbers given to Create come back as the kind, account and client of the first
        // record.
        EXPECT_EQ(records[0].m_nKind, 2);
        EXPECT_EQ(records[0].m_nAccountId, 11);
        EXPECT_EQ(records[0].m_nClientId, 21);
        for (int i = 0; i < kItems; ++i) {
            // Index 0 is the record made by Create, so appended item i sits at i + 1. File id and
            // stored size are at different places in a record, so a join that slipped by some
            // bytes would show here.
            ASSERT_EQ(records[i + 1].m_nFileId, i + 1);
            ASSERT_EQ(records[i + 1].m_nStoredSize, 2 * i);
        }
        // Checked before the next Append, because the new record must start on a multiple of 52.
        // With the 20 bytes still there, it and everything after it would be read out of step.
        EXPECT_EQ(ReadFileBytes(sPath).size(), 52u * (kItems + 1));  // the tail cut
        ASSERT_TRUE(list.Append(Item(105, 2, 9999, 3), error));
        ASSERT_TRUE(list.Close(error)) << error.m_sText;
    }
    CMigResumeFile list;
    std::vector<ExportItem> records;
    CApiError error;
    ASSERT_TRUE(list.Reopen(sPath, records, error)) << error.m_sText;
    // One record from Create, 3,000 from the first run and the one appended after the cut.
    ASSERT_EQ(records.size(), static_cast<size_t>(kItems + 2));
    EXPECT_EQ(records.back().m_nKind, 105);
    EXPECT_EQ(records.back().m_nFileId, 9999);
    EXPECT_EQ(records.back().m_nGeneration, 3);

    // A missing list opens as an empty one; a path that cannot be made fails.
    CMigResumeFile fresh;
    // The vector still holds the 3,002 records of the previous list here, so finding it empty
    // afterwards also shows that Reopen replaces its content instead of adding to it.
    ASSERT_TRUE(fresh.Reopen(Path("new_resume"), records, error)) << error.m_sText;
    EXPECT_TRUE(records.empty());
    CMigResumeFile blocked;
    CApiError blockedError;
    // The directory "none" was never made, so the file cannot be created, and the error text has
    // to name the full path.
    EXPECT_FALSE(blocked.Create(Path("none/mig_resume"), 2, 11, 21, blockedError));
    EXPECT_NE(blockedError.m_sText.find(Path("none/mig_resume")), std::string::npos) << blockedError.m_sText;
}

TEST_F(MigExportSteps, EachItemKindCountsWhereItBelongs)
{
    struct Case {
        const char* pszWhat;
        ExportItem item;
        DumpHeader header;  // only the four counters are compared
        MigSetStatistics stats;
        bool bStats;
    };
    // Sets the four compared counters and leaves the rest of the header at its defaults.
    auto header = [](int64_t nItems, int64_t nItemBytes, int64_t nLibraries, int64_t nLibraryBytes) {
        DumpHeader h;
        h.m_nItemCount = nItems;
        h.m_nItemBytes = nItemBytes;
        h.m_nLibraryCount = nLibraries;
        h.m_nLibraryBytes = nLibraryBytes;
        return h;
    };
    // Account 11, client 21 and set 1 are the key that Item gives the cases with statistics. The
    // counts come first, then the byte sums, in the order stored, other, file, link, delta,
    // description.
    auto stats = [](int64_t nFiles, int64_t nLinks, int64_t nDeltas, int64_t nObjects, double dStored, double dOther,
                    double dFile, double dLink, double dDelta, double dDesc) {
        MigSetStatistics s;
        s.m_nAccountId = 11;
        s.m_nClientId = 21;
        s.m_nSetId = 1;
        s.m_nFiles = nFiles;
        s.m_nLinks = nLinks;
        s.m_nDeltaFiles = nDeltas;
        s.m_nObjects = nObjects;
        s.m_dStoredBytes = dStored;
        s.m_dOtherBytes = dOther;
        s.m_dFileSize = dFile;
        s.m_dLinkSize = dLink;
        s.m_dDeltaSize = dDelta;
        s.m_dDescriptionSize = dDesc;
        return s;
    };
    // Most cases use a protected size of 70 and a stored size of 90, so a swapped size shows at
    // once. For the plain file the header gains one item and 90 bytes, and its set gains one file,
    // 90 stored bytes and 70 of file size. At generation 0 the 90 bytes still count but the file
    // and its 70 do not; a delta of generation 0 puts its 90 under the other bytes. A description
    // uses its library field, here 3, as the number of objects.
    const Case cases[] = {
        {"library file", Item(101, 0, 0, 0, 44, 0, 500), header(0, 0, 1, 500), {}, false},
        {"file", Item(102, 1, 5, 2, 0, 70, 90), header(1, 90, 0, 0), stats(1, 0, 0, 0, 90, 0, 70, 0, 0, 0), true},
        {"file of generation 0", Item(102, 1, 5, 0, 0, 70, 90), header(1, 90, 0, 0),
         stats(0, 0, 0, 0, 90, 0, 0, 0, 0, 0), true},
        {"master delta", Item(104, 1, 5, 1, 0, 70, 90), header(1, 90, 0, 0), stats(1, 0, 0, 0, 90, 0, 70, 0, 0, 0),
         true},
        {"linked file", Item(103, 1, 5, 1, 44, 70, 90), header(1, 90, 0, 0), stats(0, 1, 0, 0, 90, 0, 0, 70, 0, 0),
         true},
        {"delta", Item(105, 1, 5, 1, 0, 70, 90), header(1, 90, 0, 0), stats(0, 0, 1, 0, 90, 0, 0, 0, 70, 0), true},
        {"delta of generation 0", Item(105, 1, 5, 0, 0, 70, 90), header(1, 90, 0, 0),
         stats(0, 0, 0, 0, 0, 90, 0, 0, 0, 0), true},
        {"description", Item(120, 1, 0, 0, 3, 0, 400), header(0, 0, 0, 0), stats(0, 0, 0, 3, 0, 0, 0, 0, 0, 400),
         true},
        {"the list's first record", Item(2, 0, 0, 0), header(0, 0, 0, 0), {}, false},
    };
    for (const Case& c : cases) {
        // Writer and ledger are new for each case, so the counters start from zero and the
        // expected values are the effect of a single item.
        CMigDumpWriter writer;
        CApiError error;
        ASSERT_TRUE(writer.OpenDump(Path(std::string(c.pszWhat) + "/"), 2, 1, error));
        CMigExportLedger ledger;
        // Has to be a reference: Account then adds to the header that the writer itself holds.
        DumpHeader& h = writer.Header();
        ASSERT_TRUE(ledger.Account(c.item, h, writer, error)) << c.pszWhat;
        EXPECT_EQ(h.m_nItemCount, c.header.m_nItemCount) << c.pszWhat;
        EXPECT_EQ(h.m_nItemBytes, c.header.m_nItemBytes) << c.pszWhat;
        EXPECT_EQ(h.m_nLibraryCount, c.header.m_nLibraryCount) << c.pszWhat;
        EXPECT_EQ(h.m_nLibraryBytes, c.header.m_nLibraryBytes) << c.pszWhat;
        // Library files and the list's first record belong to no set, so they must not create an
        // entry. The assertion also guards the begin() below against an empty map.
        ASSERT_EQ(ledger.SetStatistics().size(), c.bStats ? 1u : 0u) << c.pszWhat;
        if (c.bStats) {
            const MigSetStatistics& s = ledger.SetStatistics().begin()->second;
            // Both sides are encoded as 76-byte dump records and compared as bytes, which covers
            // every field the encoder writes. The explicit length keeps zero bytes from ending the
            // comparison early.
            unsigned char actual[76];
            unsigned char expected[76];
            WriteSetStatisticsRecord(s, actual);
            WriteSetStatisticsRecord(c.stats, expected);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(actual), 76), std::string(reinterpret_cast<char*>(expected), 76))
                << c.pszWhat;
        }
        // Only a linked file writes a record (its library link).
        ASSERT_TRUE(writer.CloseDump(error));
        // WriteSetStatistics was not called, so no statistics record can hide a missing or surplus
        // link in this count.
        EXPECT_EQ(writer.Index().size(), c.item.m_nKind == 103 ? 1u : 0u) << c.pszWhat;
    }
}

// The dump's records and counters as a reader sees them.
struct DumpContent {
    DumpHeader header;
    std::vector<std::string> links;
    std::vector<std::string> statistics;
};

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
// returning DumpContent cannot do.
DumpContent ReadContent(const std::string& sPath)
{
    DumpContent content;
    CMigDumpReader reader;
    CApiError error;
    EXPECT_TRUE(reader.Open(sPath, 2, 1, error)) << error.m_sText;
    content.header = reader.Header();
    // Gathers the records of one type as raw strings of nSize bytes, so two dumps can be compared
    // with == and without decoding. The size passed in must be the width of that record type.
    auto collect = [&](int64_t nType, size_t nSize, std::vector<std::string>& out) {
        EXPECT_TRUE(reader.ReadRecords(nType,
                                       [&](CMigRecordCursor& cursor, CApiError&) {
                                           // The string gets its full length first, because the
                                           // cursor writes straight into its storage.
                                           std::string s(nSize, '\0');
                                           cursor.Bytes(reinterpret_cast<unsigned char*>(&s[0]), nSize);
                                           out.push_back(s);
                                           return true;
                                       },
                                       error));
    };
    collect(migdump::kRecordLibraryLink, 32, content.links);
    collect(migdump::kRecordSetStatistics, 76, content.statistics);
    return content;
}

TEST_F(MigExportSteps, AResumedAccountEqualsAnUninterruptedOne)
{
    std::vector<ExportItem> items;
    for (int i = 1; i <= 40; ++i) {
        // The different divisors mix kinds, sets and generations, including generation 0. Item 1,
        // for example, is kind 103 in set 2 with generation 1, library 501, protected size 10 and
        // stored size 13. Library 501 is linked again by item 36, so the links include a repeated
        // library.
        const int64_t nKinds[] = {102, 103, 104, 105, 120};
        const int64_t nKind = nKinds[i % 5];
        ExportItem item = Item(nKind, 1 + i % 3, i, i % 4, nKind == 103 ? 500 + i % 7 : (nKind == 120 ? 2 : 0), i * 10,
                               i * 13);
        items.push_back(item);
    }
    // The only library file comes last, as item 41. The cut at items.size() - 1 therefore ends
    // exactly between the scanned items and the library files.
    items.push_back(Item(101, 0, 0, 0, 501, 0, 4096));

    // The statistics are summed in the ledger while items are accounted, so they can be written
    // only after the last item, and must be written before the dump is closed.
    auto finish = [&](const std::string& sDirectory, CMigExportLedger& ledger, CMigDumpWriter& writer) {
        CApiError error;
        ASSERT_TRUE(ledger.WriteSetStatistics(writer, error));
        ASSERT_TRUE(writer.CloseDump(error)) << error.m_sText;
        (void)sDirectory;
    };

    const std::string sWhole = Path("whole/");
    {
        CMigDumpWriter writer;
        CMigExportLedger ledger;
        CApiError error;
        ASSERT_TRUE(writer.OpenDump(sWhole, 2, 1, error));
        for (const ExportItem& item : items)
            ASSERT_TRUE(ledger.Account(item, writer.Header(), writer, error));
        finish(sWhole, ledger, writer);
    }

    // The cuts cover a list with nothing but its first record, a single item, a stop in the
    // middle, a stop before the library file, and a finished list where Resume has to supply
    // everything.
    for (size_t nCut : {size_t{0}, size_t{1}, size_t{17}, items.size() - 1, items.size()}) {
        const std::string sDirectory = Path("cut" + std::to_string(nCut) + "/");
        {
            // The first run ends after nCut items.
            CMigDumpWriter writer;
            // Only the item list carries the first run's work forward. Its items are not accounted
            // here and its dump is never closed, so the second run must rebuild counters,
            // statistics and links from the records alone.
            CMigResumeFile list;
            CApiError error;
            ASSERT_TRUE(writer.OpenDump(sDirectory, 2, 1, error));
            ASSERT_TRUE(list.Create(sDirectory + "mig_resume", 2, 11, 21, error));
            for (size_t i = 0; i < nCut; ++i)
                ASSERT_TRUE(list.Append(items[i], error));
            ASSERT_TRUE(list.Close(error));
        }
        CMigDumpWriter writer;
        CMigResumeFile list;
        CMigExportLedger ledger;
        std::vector<ExportItem> records;
        CApiError error;
        ASSERT_TRUE(writer.OpenDump(sDirectory, 2, 1, error));
        ASSERT_TRUE(list.Reopen(sDirectory + "mig_resume", records, error)) << error.m_sText;
        // Resume must come before any new Account call, since it brings the header, the ledger and
        // the link records to where the first run stopped. The records include the list's first
        // one, which counts nowhere.
        ASSERT_TRUE(ledger.Resume(records, writer.Header(), writer, error));
        for (size_t i = nCut; i < items.size(); ++i) {
            ASSERT_TRUE(list.Append(items[i], error));
            ASSERT_TRUE(ledger.Account(items[i], writer.Header(), writer, error));
        }
        ASSERT_TRUE(list.Close(error));
        finish(sDirectory, ledger, writer);

        const DumpContent whole = ReadContent(sWhole + "mig_db");
        const DumpContent resumed = ReadContent(sDirectory + "mig_db");
        EXPECT_EQ(resumed.header.m_nItemCount, whole.header.m_nItemCount) << nCut;
        EXPECT_EQ(resumed.header.m_nItemBytes, whole.header.m_nItemBytes) << nCut;
        EXPECT_EQ(resumed.header.m_nLibraryCount, whole.header.m_nLibraryCount) << nCut;
        EXPECT_EQ(resumed.header.m_nLibraryBytes, whole.header.m_nLibraryBytes) << nCut;
        EXPECT_EQ(resumed.links, whole.links) << nCut;
        EXPECT_EQ(resumed.statistics, whole.statistics) << nCut;
        // The byte comparison covers whatever the checks above do not name; those checks are there
        // to tell which part differs.
        EXPECT_EQ(ReadFileBytes(sDirectory + "mig_db"), ReadFileBytes(sWhole + "mig_db")) << nCut;
    }
    // The set id is 1 + i % 3, so the 41 items give one statistics record for each of three sets.
    // The library file adds none.
    EXPECT_EQ(ReadContent(sWhole + "mig_db").statistics.size(), 3u);  // sets 1, 2, 3 in order
}

TEST_F(MigExportSteps, TheResumeSetsGiveTheScanState)
{
    struct Case {
        const char* pszWhat;
        std::vector<ExportItem> records;
        // The state is 0 while only the first record exists, 1 once a file or description is
        // recorded, and 2 as soon as a library file is.
        int nState;
        size_t nFiles;
        size_t nReferenced;
        size_t nFolders;
    };
    // Every stored file recorded, whatever its kind, and every folder whose
    // description was recorded is not exported again.
    const Case cases[] = {
        {"the first record alone", {Item(2, 0, 0, 0)}, 0, 0, 0, 0},
        {"a description only", {Item(2, 0, 0, 0), Item(120, 1, 0, 0, 1)}, 1, 0, 0, 1},
        {"a linked file", {Item(2, 0, 0, 0), Item(103, 1, 4, 1, 44)}, 1, 1, 1, 0},
        {"files copied", {Item(102, 1, 4, 1), Item(104, 1, 5, 2), Item(105, 1, 6, 1)}, 1, 3, 0, 0},
        {"library files begun", {Item(102, 1, 4, 1), Item(101, 0, 0, 0, 44)}, 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CMigDumpWriter writer;
        CMigExportLedger ledger;
        CApiError error;
        ASSERT_TRUE(writer.OpenDump(Path("s/"), 2, 1, error));
        ASSERT_TRUE(ledger.Resume(c.records, writer.Header(), writer, error));
        EXPECT_EQ(ledger.ScanState(), c.nState) << c.pszWhat;
        EXPECT_EQ(ledger.ExportedFiles().size(), c.nFiles) << c.pszWhat;
        EXPECT_EQ(ledger.ReferencedLibraries().size(), c.nReferenced) << c.pszWhat;
        EXPECT_EQ(ledger.ExportedFolders().size(), c.nFolders) << c.pszWhat;
    }
}

TEST_F(MigExportSteps, AFileIsCopiedWholeOrLeavesNothingBehind)
{
    // The client library flag and link id 44 make this a linked file, which the checks on the
    // copied header at the end of the test rely on.
    extendfs::CDataHeader h = NoCipherHeader(200000);
    h.fileFlags = extendfs::kFileFlagClientLibrary;
    h.libraryLinkId = 44;
    const std::string sStored = StoredFileOf(h, "a.txt", std::string(200000, 'd'));

    // A reader over bytes: nFailAt makes the read at that offset fail.
    auto reader = [](const std::string& sBytes, size_t nFailAt, uint32_t nMost) {
        // The position is shared because the function object may be copied and its captures are
        // const inside the call. A reader is therefore used up by one copy, and each case needs
        // its own.
        auto nAt = std::make_shared<size_t>(0);
        return MigReadFunction([sBytes, nFailAt, nMost, nAt](unsigned char* p, uint32_t nSize, CApiError& error) -> int64_t {
            // With reads of 65,536 bytes and nFailAt at 131072, the reads at 0 and 65536 succeed
            // and the third fails, when part of the file has already been copied.
            if (*nAt >= nFailAt) {
                error.SetError(5, "read failed", 0x307);
                return -1;
            }
            // The smallest of the room offered, the reader's own limit and the bytes left. At the
            // end this is 0, which is returned as the end of the file.
            const size_t n = std::min<size_t>({nSize, nMost, sBytes.size() - *nAt});
            std::memcpy(p, sBytes.data() + *nAt, n);
            *nAt += n;
            return static_cast<int64_t>(n);
        });
    };
    const size_t kNever = static_cast<size_t>(-1);
    struct Case {
        const char* pszWhat;
        MigReadFunction fnRead;
        std::string sDestination;
        bool bOk;
        // Expected to be 0 for every failure, even where blocks had been copied before it.
        size_t nBytes;
        const char* pszKey;  // null: compare the number with nNumber
        int64_t nNumber;
        bool bSourceInText;
    };
    // The two short cases differ in their source: one has only 30 bytes, the other is complete but
    // gives 30 bytes per read. Both fail, so the header has to arrive whole in the first read. An
    // empty source is no error and gives an empty file. The failing read must keep the reader's
    // own error number, 5.
    const Case cases[] = {
        {"whole", reader(sStored, kNever, 65536), Path("whole"), true, sStored.size(), nullptr, 0, false},
        {"empty", reader("", kNever, 65536), Path("empty"), true, 0, nullptr, 0, false},
        {"a first block shorter than a header", reader(sStored.substr(0, 30), kNever, 65536), Path("short"), false, 0,
         "QVERR_SHORT_FILE_HEADER_READ", 0, true},
        {"a first read of 30 bytes", reader(sStored, kNever, 30), Path("short2"), false, 0,
         "QVERR_SHORT_FILE_HEADER_READ", 0, true},
        {"not a stored file", reader(std::string(100, 'x'), kNever, 65536), Path("junk"), false, 0,
         "QVERR_INVALID_HEADER_INVALID_START", 0, true},
        {"a read failing after two blocks", reader(sStored, 131072, 65536), Path("failed"), false, 0, nullptr, 5,
         true},
        {"a destination that cannot be made", reader(sStored, kNever, 65536), Path("none/dest"), false, 0, nullptr,
         ENOENT, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(65536);
        extendfs::CDataHeader header;
        // Starts at -1 so that the expected 0 shows that the call sets the count on failure too.
        int64_t nBytes = -1;
        CApiError error;
        EXPECT_EQ(CopyFileToExport(c.fnRead, "src/path", c.sDestination, buffer, header, nBytes, error), c.bOk)
            << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(nBytes, static_cast<int64_t>(c.nBytes)) << c.pszWhat;
        if (c.bOk) {
            EXPECT_EQ(ReadFileText(c.sDestination), c.nBytes ? sStored : std::string()) << c.pszWhat;
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(c.sDestination)) << c.pszWhat << ": a partial copy was left";
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        else
            EXPECT_EQ(error.m_nNumber, c.nNumber) << c.pszWhat << ": " << error.m_sText;
        // An error names the side that failed: the source when reading or its header goes wrong,
        // the destination when it cannot be created.
        const std::string sNamed = c.bSourceInText ? "src/path" : c.sDestination;
        EXPECT_NE(error.m_sText.find(sNamed), std::string::npos) << c.pszWhat << ": " << error.m_sText;
    }

    // The whole copy's header decides its item kind.
    std::vector<unsigned char> buffer(65536);
    extendfs::CDataHeader header;
    int64_t nBytes = 0;
    CApiError error;
    // Takes a new reader, as the one in the table has already been read to its end. The header
    // filled in here comes from the copied bytes.
    ASSERT_TRUE(CopyFileToExport(reader(sStored, kNever, 65536), "src", Path("again"), buffer, header, nBytes, error));
    EXPECT_EQ(header.libraryLinkId, 44);
    EXPECT_EQ(header.fileSize, 200000u);
    EXPECT_EQ(ExportItemKind(header.fileFlags, false), 103);
}

TEST_F(MigExportSteps, KindsAndPathsOfTheExportTree)
{
    struct KindCase {
        uint64_t nFlags;
        bool bLibrary;
        int64_t nKind;
    };
    // The order of the tests matters when flags are combined. The link flags 0x20000, 0x40000 and
    // 0x80000 give 103 even with 0x4000 set or bLibrary true; 0x4000 gives 105 even with 0x8000,
    // which alone gives 104.
    const KindCase kinds[] = {
        {0, false, 102},       {0, true, 101},       {0x20000, false, 103}, {0x40000, true, 103},
        {0x80000 | 0x4000, false, 103}, {0x4000 | 0x8000, false, 105}, {0x8000, false, 104}, {0x2000, false, 102},
    };
    for (const KindCase& c : kinds)
        EXPECT_EQ(ExportItemKind(c.nFlags, c.bLibrary), c.nKind) << std::hex << c.nFlags;

    struct PathCase {
        bool bWithClient;
        int64_t ids[6];
        const char* pszPath;
    };
    // The path stops with a slash at the first id that is 0. The folder in front of the fourth id
    // steps at 16384: 16383 lies under 1 and 16384 under 2. The last id becomes a suffix unless it
    // is 0, so -1 still gives "9.-1". The first id appears only when bWithClient is true.
    const PathCase paths[] = {
        {false, {21, 3, 0, 0, 0, 0}, "D/mig_root/3/"},
        {true, {21, 3, 0, 0, 0, 0}, "D/mig_root/21/3/"},
        {true, {21, 0, 0, 0, 0, 0}, "D/mig_root/21/"},
        {false, {21, 3, 1, 5, 9, 0}, "D/mig_root/3/1/1/5/9"},
        {false, {21, 3, 1, 16384, 9, 2}, "D/mig_root/3/1/2/16384/9.2"},
        {true, {21, 3, 1, 16383, 9, -1}, "D/mig_root/21/3/1/1/16383/9.-1"},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(MigExportPath("D/", c.bWithClient, c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4], c.ids[5]),
                  c.pszPath);
    EXPECT_EQ(MigLibraryPath("D/", 44), "D/mig_lib/44");
}

}  // namespace migexportstepstest

namespace migexportstepstest {

TEST_F(MigExportSteps, AFreshRunClearsOnlyItsCopyTreesAndNeverThroughALink)
{
    namespace fs = std::filesystem;
    const std::string sOutside = Path("outside");
    WriteFileBytes(sOutside + "/keep", std::string("outside file"));
    const std::string sDirectory = Path("export/");
    WriteFileBytes(sDirectory + "mig_root/3/1/1/5/9.1", std::string("stored"));
    WriteFileBytes(sDirectory + "mig_lib/44", std::string("library"));
    WriteFileBytes(sDirectory + "mig_db", std::string("dump"));
    // Shares its beginning with mig_root, so it survives only if the trees are matched by their
    // whole name.
    WriteFileBytes(sDirectory + "mig_rootless", std::string("beside"));
    // A link inside a tree has to be removed as a link. Following it would delete the file in
    // sOutside, which is checked below.
    fs::create_symlink(sOutside, sDirectory + "mig_root/3/link");

    CSimpleErrorHolder holder;
    ASSERT_TRUE(ClearExportTrees(sDirectory, &holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_FALSE(fs::exists(sDirectory + "mig_root"));
    EXPECT_FALSE(fs::exists(sDirectory + "mig_lib"));
    EXPECT_EQ(ReadFileText(sDirectory + "mig_db"), "dump");
    EXPECT_EQ(ReadFileText(sDirectory + "mig_rootless"), "beside");
    EXPECT_EQ(ReadFileText(sOutside + "/keep"), "outside file");
    // Nothing there: nothing to do.
    EXPECT_TRUE(ClearExportTrees(sDirectory, &holder));
    // The same holder is used for both calls, so this also shows that absent trees add no error.
    EXPECT_TRUE(holder.m_Errors.empty());

    // A copy tree that is a link is refused, and neither it nor what it
    // leads to is touched; the other tree is still cleared.
    fs::create_symlink(sOutside, sDirectory + "mig_root");
    // Put back so that the refusal of mig_root can be seen not to stop the clearing of mig_lib.
    // The call still returns false.
    WriteFileBytes(sDirectory + "mig_lib/45", std::string("library"));
    CSimpleErrorHolder refused;
    EXPECT_FALSE(ClearExportTrees(sDirectory, &refused));
    ASSERT_EQ(refused.m_Errors.size(), 1u);
    EXPECT_EQ(refused.m_Errors[0].m_nNumber, ENOTDIR) << refused.m_Errors[0].m_sText;
    // is_symlink looks at the link itself, whereas exists would follow it and answer for its
    // target.
    EXPECT_TRUE(fs::is_symlink(sDirectory + "mig_root"));
    EXPECT_EQ(ReadFileText(sOutside + "/keep"), "outside file");
    EXPECT_FALSE(fs::exists(sDirectory + "mig_lib"));

    // A directory whose path is past the walk's buffers is refused whole.
    std::string sLong = Path("");
    // Each round adds 11 characters, so the path ends between 1,030 and 1,040 characters unless it
    // began longer. The single names stay short enough for the file system to create them.
    while (sLong.size() < 1030)
        sLong += "d123456789/";
    fs::create_directories(sLong + "mig_root");
    CSimpleErrorHolder tooLong;
    EXPECT_FALSE(ClearExportTrees(sLong, &tooLong));
    // Fatal, because the next check reads the first element.
    ASSERT_FALSE(tooLong.m_Errors.empty());
    EXPECT_TRUE(HasKey(tooLong.m_Errors[0], "RODOZIRIZ_DIR_TOO_LONG_ERR")) << tooLong.m_Errors[0].m_sText;
    // The refusal comes before anything is removed.
    EXPECT_TRUE(fs::exists(sLong + "mig_root"));
}

// The space watch on a small file system of its own: nothing while it has
// room, reason 19 once less than 1 % is free, 23 when it cannot be read.
TEST_F(MigExportSteps, TheSpaceWatchStopsUnderOnePercentFree)
{
    const std::string sMount = Path("small");
    std::filesystem::create_directories(sMount);
    std::string sWhy;
    if (!MountTmpfs(sMount, "size=1m,mode=0755", sWhy))
        GTEST_SKIP() << "no tmpfs: " << sWhy;
    // Declared right after the mount so that each way out of the test, a failed ASSERT included,
    // unmounts before the fixture is destroyed.
    struct Unmount {
        std::string sDir;
        ~Unmount() { UnmountDetached(sDir); }
    } unmount{sMount};

    CApiError error;
    EXPECT_EQ(ExportSpaceStopReason(sMount + "/", error), 0) << error.m_sText;
    {
        std::FILE* f = std::fopen((sMount + "/fill").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string sBlock(4096, 'f');
        // Flushing after each block makes a full file system show up here and not stay hidden in
        // the stdio buffer. One percent of 1 MiB is about 10,485 bytes, so at the first failed
        // write less than that is free.
        while (std::fwrite(sBlock.data(), 1, sBlock.size(), f) == sBlock.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    EXPECT_EQ(ExportSpaceStopReason(sMount + "/", error), 19) << error.m_sText;

    CApiError missing;
    // The directory was never made, so its free space cannot be read, and the error has to name
    // the path.
    EXPECT_EQ(ExportSpaceStopReason(Path("absent/"), missing), 23);
    EXPECT_NE(missing.m_sText.find(Path("absent/")), std::string::npos) << missing.m_sText;
}

}  // namespace migexportstepstest
