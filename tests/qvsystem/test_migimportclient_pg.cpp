// The client import on the real server program: an export directory is
// written by the test (the dump through the dump writer, mig_root and
// mig_lib as plain files) and imported through MigrationImport into the
// existing client QV000021 (customer 11), in copy and in move mode.
//
// Checked: the stored generations arrive byte for byte (the library link's
// header rewritten to this server's library id and scope, nothing else
// changed), names that are no generation are passed over, the library row
// and file are made, the cookies adopted, cluster and LDAP rows replaced or
// added; a reference to a library file the dump does not list fails for
// that file alone (nothing stored for it, the error logged); a link in the
// export tree is never followed (copy mode: that file fails; move mode: the
// set is refused whole and stays where it was); move mode leaves
// "mig_db.bak" and moves the set's tree (a link to no mapped library file
// going back to the export); the client's lock is gone at the
// end; conflicting client cookies end the import before any stored data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/migration/migdumpwriter.h"
#include "activity/migration/migrecords.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/records/systemadminrecords.h"

namespace migimportclient_pg {

namespace fs = std::filesystem;

// LockRows counts the status rows whose m_nKind equals this value. The copy and move tests expect
// that count to be zero after the import has ended.
constexpr int kLockRowKind = 5;
// Sixteen equal bytes, so the hex form the database returns is simply "5a" sixteen times, which
// ExpectImported compares as a literal. The client's cookie uses another byte value, so a customer
// cookie stored on the client row, or the reverse, fails the comparison.
const std::string kCustomerCookie(16, '\x5a');
const std::string kClientCookie(16, '\x3c');
// In hex this is thirty digits '1' followed by "01". ExpectImported and the widening test build
// exactly that text for decode(), so a change here has to be made in those queries too.
const std::string kFullSig = std::string(15, '\x11') + "\x01";
const std::string kFirstSig(16, '\x22');
// Plain text without a data header. The tests therefore compare the library file only as whole
// bytes and never pass it to Decode.
const std::string kLibraryBytes = "the library file's own stored bytes";

// A stored generation: a version 23 header (no cipher) with a short
// UTF-16 name, then the payload.
std::string StoredFile(const std::string& sPayload, uint64_t nFlags = 0, int64_t nLibraryId = 0)
{
    // Every header field that varies comes from the arguments and backupTime is fixed, so two
    // calls with equal arguments return equal bytes. The tests rely on this: they call StoredFile
    // again, after an import, to get the bytes they expect in storage.
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    // Counts UTF-16 characters, not bytes: the name "ab" is appended below as the four bytes a 0 b
    // 0. That append gives an explicit length of 4, because a plain C string would end at the
    // first zero byte.
    header.nameLength = 2;
    header.fileFlags = nFlags;
    header.libraryLinkId = nLibraryId;
    // Kept 1000 above the stream size so that the two can be told apart in totals. The 20-byte
    // payload "plain generation one" gives streamSize 20 and fileSize 1020, and an empty payload
    // still gives fileSize 1000. The protected size in the customer copy test is built from these
    // numbers.
    header.fileSize = sPayload.size() + 1000;
    header.streamSize = sPayload.size();
    header.backupTime = 1700000000;
    unsigned char bytes[128];
    const int nSize = header.Encode(bytes, sizeof(bytes), false);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_GT(nSize, 0);
    return std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(nSize)) + std::string("a\0b\0", 4) +
           sPayload;
}

// The two header fields an import may rewrite in a library link: the flags, which hold the scope
// of the library reference, and the id of the library entry it points to.
struct DecodedHeader {
    uint64_t nFlags = 0;
    int64_t nLibraryId = 0;
};

// Reads only the header at the start of the bytes; the name and payload behind it play no part. A
// result of 0 or less from DecodeDataHeader is reported as a test failure, with the error's text,
// but the function still returns whatever the header then holds.
DecodedHeader Decode(const std::string& sBytes)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    CApiError error;
    EXPECT_GT(extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(sBytes.data()),
                                         static_cast<unsigned>(sBytes.size()), error),
              0)
        << error.m_sText;
    return {header.fileFlags, header.libraryLinkId};
}

// The folder has to exist before the description is saved into it. A failing ASSERT leaves only
// this function, so the caller goes on; the failure still marks the test as failed. The name given
// for a set's folder is what ExpectImported later finds as backup_sets.set_name.
void WriteDescription(const std::string& sFolder, const std::string& sName)
{
    fs::create_directories(sFolder);
    CDirDesc desc(nullptr);
    desc.text1 = sName;
    CApiError error;
    ASSERT_TRUE(desc.SaveToEncStream(sFolder, error, nullptr, 0)) << error.m_sText;
}

// Fixture for importing into a client that already exists. A test calls Start, logs in, writes an
// export below "import", starts the import and waits for its end with WaitForEnd; only then does
// it look at the tables, the event log and the storage. The import runs on after the request has
// been answered, so checks made before WaitForEnd would race with it.
class ClientImportServer : public COperatorServerTest {
protected:
    void Start()
    {
        // Both folders are made, but only "import" is named in the configuration line below.
        // "outside" lies beyond the import root and holds the targets of the symbolic links that
        // the tests plant in an export.
        for (const char* pszDir : {"import", "outside"})
            fs::create_directories(Path(pszDir));
        // Must be set before StartServer, which starts the server program with this configuration.
        m_sConfigLines = "Import Roots : " + Path("import") + "\n";
        StartServer();
        // A fatal failure inside StartServer ends only that function. Without this check the
        // inserts below would run without a started server; for the same reason each test looks at
        // HasFatalFailure again after calling Start.
        if (HasFatalFailure())
            return;
        CServerDatabase& db = m_Install.Database();
        // The ids here, customer 11 and client 21, differ from the exported ids 4 and 5. Rows or
        // paths that kept an exported id would therefore miss the places where ExpectImported
        // looks.
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                            "(21, 'A011', 'QV000021', 3)"));
        // An existing cluster row with id 0. The export brings ids 1 and 2, and ExpectImported
        // wants only those two, which shows that the old row is replaced and not merely added to.
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES (21, 0, 'default')"));
    }

    // The dump of client 5 of customer 4 (the exporting server's ids):
    // its customer and client records, two cluster names, an LDAP account,
    // library file 7 (the customer's) and, when asked, set statistics of
    // set 1 and library links of set 1.
    void WriteDump(const std::string& sDir, bool bMoveRecords, bool bUnmapped = false)
    {
        // Each record is written in one pattern: its size is computed from the filled row,
        // BeginRecord reserves that many bytes, and the Write function fills them. The row must
        // not change between the two steps. One error object is passed through all the calls and
        // is looked at once, before the dump is closed.
        CMigDumpWriter writer;
        CApiError error;
        // The second argument is the kind of dump: 2 for one client here, 1 for a whole customer
        // in WriteCustomerExport and WriteBatchExport.
        ASSERT_TRUE(writer.OpenDump(sDir + "/", 2, 1, error)) << error.m_sText;
        MigCustomerRow customer;
        customer.m_nAccountId = 4;
        customer.m_sAccountNum = "OLD4";
        customer.m_sEncCookie = kCustomerCookie;
        WriteCustomerRecord(customer, writer.BeginRecord(1, CustomerRecordSize(customer), error));
        MigClientRow client;
        client.m_nBoxId = 5;
        client.m_sSerial = "QV000005";
        client.m_sEncCookie = kClientCookie;
        WriteClientRecord(client, writer.BeginRecord(2, ClientRecordSize(client), error));
        // Makes node1 and node2 with ids 1 and 2. The registration numbers are 32 characters long,
        // all '1' for the first and all '2' for the second.
        for (int i = 1; i <= 2; ++i) {
            MigClusterRow cluster;
            cluster.m_nBoxId = 5;
            cluster.m_nClusterId = i;
            cluster.m_sName = "node" + std::to_string(i);
            cluster.m_sRegNo = std::string(32, static_cast<char>('0' + i));
            WriteClusterRecord(cluster, writer.BeginRecord(27, ClusterRecordSize(cluster), error));
        }
        MigLdapClientRow ldap;
        ldap.m_nBoxId = 5;
        ldap.m_sDomain = "corp";
        ldap.m_sUserName = "alice";
        ldap.m_nFlag = 3;
        ldap.m_nLastUpdate = 1600000000;
        WriteLdapClientRecord(ldap, writer.BeginRecord(29, LdapClientRecordSize(ldap), error));
        // Carries the exporting server's id 7 and customer 4. After the import the row is looked
        // up by its full signature, since the id it receives here is not known beforehand.
        MigLibraryFileRow library;
        library.m_sFirstSig = kFirstSig;
        library.m_sFullSig = kFullSig;
        library.m_nPubId = 7;
        library.m_nAccountId = 4;
        library.m_dFileSize = 5000;
        library.m_dStoredSize = static_cast<double>(kLibraryBytes.size());
        WriteLibraryFileRecord(library, writer.BeginRecord(20, kLibraryFileRecordSize, error));
        // Only the move tests ask for these records. In copy mode the links are recognised without
        // them: the copy test writes a dump that has none and still expects 2.1 to be rewritten.
        if (bMoveRecords) {
            MigSetStatistics stats;
            stats.m_nAccountId = 4;
            stats.m_nClientId = 5;
            stats.m_nSetId = 1;
            stats.m_nFiles = 1;
            stats.m_nLinks = 1;
            stats.m_dStoredBytes = 300;
            stats.m_dFileSize = 2000;
            WriteSetStatisticsRecord(stats, writer.BeginRecord(23, kSetStatisticsRecordSize, error));
            // The numbers follow the path of the linked file: customer 4, client 5, set 1,
            // application 1, directory 1, file 2, generation 1, and last the library id 7. This
            // describes 2.1 in WriteSet, so the two must be changed together.
            const int64_t link[8] = {4, 5, 1, 1, 1, 2, 1, 7};
            WriteS32Fields(writer.BeginRecord(22, kLibraryLinkRecordSize, error), link, 8);
            if (bUnmapped) {
                // The same layout for file 4, generation 1, pointing at library id 99. No library
                // record with that id is written, so the import has nothing to map it to.
                const int64_t unmapped[8] = {4, 5, 1, 1, 1, 4, 1, 99};
                WriteS32Fields(writer.BeginRecord(22, kLibraryLinkRecordSize, error), unmapped, 8);
            }
        }
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ASSERT_TRUE(writer.CloseDump(error)) << error.m_sText;
    }

    // mig_root/1 (set 1, application 1, bucket 1, directory 1) with the
    // plain generation 1.1, the library link 2.1 (exported id 7), 3.-1,
    // the name "readme" and "12"; mig_lib/7.  bUnmapped adds 4.1, a link
    // to library file 99 that the dump does not list.
    std::string WriteExport(const std::string& sName, bool bMoveRecords, bool bUnmapped = false)
    {
        const std::string sDir = Path("import/" + sName);
        WriteDump(sDir, bMoveRecords, bUnmapped);
        WriteSet(sDir + "/mig_root/1/", bUnmapped);
        fs::create_directories(sDir + "/mig_lib");
        // The file is named by the library id of the exporting server, which is how it belongs to
        // the dump's library record 7.
        WriteFileBytes(sDir + "/mig_lib/7", kLibraryBytes);
        return sDir;
    }

    // One set folder: see WriteExport.
    void WriteSet(const std::string& sSet, bool bUnmapped)
    {
        // Writes what both kinds of export share: a client export puts sets directly below
        // mig_root, a customer export puts them below mig_root and the client's id. Set,
        // application and directory folders each get a description; the bucket level between
        // application and directory gets none.
        WriteDescription(sSet, "Documents");
        WriteDescription(sSet + "1/", "files");
        const std::string sFolder = sSet + "1/1/1/";
        WriteDescription(sFolder, "home");
        // File names are the file number, a dot and the generation, which may be negative.
        // "readme" and "12" below do not have that form and so serve as the names that are passed
        // over.
        WriteFileBytes(sFolder + "1.1", StoredFile("plain generation one"));
        WriteFileBytes(sFolder + "2.1", StoredFile("", extendfs::kFileFlagAccountLibrary, 7));
        WriteFileBytes(sFolder + "3.-1", StoredFile("a reverse delta", extendfs::kFileFlagMasterDelta));
        WriteFileBytes(sFolder + "readme", "not a generation");
        WriteFileBytes(sFolder + "12", "not a generation either");
        // Flagged as a public library link, unlike 2.1 with its customer scope. Neither scope
        // helps it, as id 99 has no record in the dump.
        if (bUnmapped)
            WriteFileBytes(sFolder + "4.1", StoredFile("", extendfs::kFileFlagPublicLibrary, 99));
    }

    CApiError Import(COperatorConsole& console, const std::string& sDir, int32_t nLocation)
    {
        // The location decides the mode: 0 copies out of the export, while the id of a storage
        // location moves the sets there. The returned error only tells whether the import could be
        // started; errors met on the way are counted in the connection log and read through
        // WaitForEnd.
        MigrationImport_Request_Msg request;
        request.m_Header.m_sQvBoxSnum = "QV000021";
        request.m_Header.m_sImportPath = sDir;
        request.m_Header.m_nLocationId = nLocation;
        MigrationImport_Response_Msg response;
        return console.Call(request, response, 0);
    }

    // Waits for the import of sDir to end; its error count.
    std::string WaitForEnd(const std::string& sDir)
    {
        // The slash after the directory name keeps an export called "move" from also matching one
        // called "movelink". A set end_session_time marks the import as over, so the query gives
        // no row until then.
        const std::string sQuery = "SELECT status FROM connection_log WHERE description LIKE '%" + sDir +
                                   "/%' AND end_session_time IS NOT NULL";
        // If the deadline passes, the test is marked as failed and the query below returns an
        // empty text, which equals none of the error counts the tests compare with.
        EXPECT_TRUE(WaitUntil([&] { return !QueryText(sQuery).empty(); }, kServerDeadline)) << sDir;
        return QueryText(sQuery);
    }

    // Asks the server over the operator's own connection, so the caller must be logged in. The
    // comparison adds 1 for each status row of the lock kind and 0 for others.
    size_t LockRows(COperatorConsole& console)
    {
        SysStatus_Request_Msg request;
        SysStatus_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        size_t nLocks = 0;
        for (const SysStatusList& row : response.m_Items)
            nLocks += row.m_nKind == kLockRowKind;
        return nLocks;
    }

    // Takes the location with the lowest id, the same one the move tests select with min(id).
    // Trailing slashes are removed because the callers put one between this root and the logical
    // path.
    std::string LocationRoot()
    {
        std::string sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && sRoot.back() == '/')
            sRoot.pop_back();
        return sRoot;
    }

    // The physical path of a stored file of client 21 (customer 11).
    std::string Stored(int64_t nSet, int64_t nApp = 0, int64_t nDir = 0, int64_t nFile = 0, int64_t nGen = 0)
    {
        // Ids left at 0 shorten the path: Stored(1) is the set's folder, Stored(1, 1, 1) the
        // directory's folder and Stored(1, 1, 1, 3, -1) a single generation. Folder paths end in a
        // slash, which is why ExpectImported can append "readme" directly. The bucket is not an
        // argument; the path manager supplies that level.
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, 11, 21, nSet, nApp, nDir, nFile, nGen);
        return LocationRoot() + "/" + sLogical;
    }

    // A client number of 0 gives the place for an entry of the whole customer, while 21 gives the
    // place for an entry of that client alone. The widening test uses both for the same id 500.
    std::string LibraryFile(int64_t nAccount, int64_t nClient, int64_t nId)
    {
        std::string sLogical;
        g_sPathManager.GetIdDirName(sLogical, nAccount, nClient, nId);
        return LocationRoot() + "/" + sLogical;
    }

    // The event log stores the number of an error and not its name, so the key is turned into its
    // number first. The count covers the whole log, not one import, so it fits tests that run a
    // single import.
    size_t EventCount(const char* pszKey) { return std::stoul(QueryText("SELECT count(*) FROM event_log WHERE error = " + KeyNumberText(pszKey))); }

    // The checks both modes share: tables, library, the stored files of
    // set 1 (the link rewritten to this server's library entry).  A moved
    // set keeps whatever its folders held; a copied one only generations.
    void ExpectImported(bool bCopied)
    {
        // Call this only after the import has ended. Its ASSERT leaves only this function, so the
        // checks the calling test makes afterwards still run.
        EXPECT_EQ(Query("SELECT encode(enc_cookie, 'hex') FROM customer WHERE account_id = 11"),
                  "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\n");
        EXPECT_EQ(Query("SELECT encode(enc_cookie, 'hex') FROM qvbox WHERE box_id = 21"),
                  "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c\n");
        EXPECT_EQ(Query("SELECT box_cluster_id, name FROM qvbox_cluster WHERE box_id = 21 ORDER BY 1"),
                  "1|node1\n2|node2\n");
        EXPECT_EQ(Query("SELECT domain, username, flag FROM ldap_qvbox WHERE box_id = 21"), "corp|alice|3\n");
        const std::string sLibrary =
            QueryText("SELECT pub_id || '|' || account_id || '|' || box_id || '|' || status FROM public_files WHERE "
                      "full_sig = decode('" +
                      std::string(30, '1') + "01', 'hex')");
        // Without a row the parsing below would call std::stoll on an empty text and throw.
        ASSERT_FALSE(sLibrary.empty()) << "no library row";
        // The new id is whatever this server assigned, so it is cut from the front of the text.
        // For "12|11|0|1" the id is 12, and the rest "|11|0|1" means customer 11, no single
        // client, status 1.
        const int64_t nLibraryId = std::stoll(sLibrary.substr(0, sLibrary.find('|')));
        EXPECT_EQ(sLibrary.substr(sLibrary.find('|')), "|11|0|1");
        EXPECT_EQ(ReadFileText(LibraryFile(11, 0, nLibraryId)), kLibraryBytes);

        EXPECT_EQ(ReadFileText(Stored(1, 1, 1, 1, 1)), StoredFile("plain generation one"));
        EXPECT_EQ(ReadFileText(Stored(1, 1, 1, 3, -1)), StoredFile("a reverse delta", extendfs::kFileFlagMasterDelta));
        const std::string sLink = ReadFileText(Stored(1, 1, 1, 2, 1));
        const DecodedHeader link = Decode(sLink);
        // The mask keeps just the library scope bits, so the link must have customer scope and no
        // other library scope.
        EXPECT_EQ(link.nFlags & extendfs::kFileFlagsLibrary, extendfs::kFileFlagAccountLibrary);
        EXPECT_EQ(link.nLibraryId, nLibraryId);
        // Nothing but the library id differs from the export's file.
        std::string sExpected = StoredFile("", extendfs::kFileFlagAccountLibrary, nLibraryId);
        // The expected file is made anew with the id found above in place of the exported 7.
        // Comparing all the bytes shows that name, sizes and backup time came through unchanged,
        // which the decoded fields alone would not.
        EXPECT_EQ(sLink, sExpected);
        // EXPECT_NE on two booleans asks for the opposite of bCopied. After a move the file exists
        // (true) and bCopied is false; after a copy it must be missing (false) while bCopied is
        // true.
        EXPECT_NE(fs::exists(Stored(1, 1, 1) + "readme"), bCopied);
        EXPECT_NE(fs::exists(Stored(1, 1, 1) + "12"), bCopied);
        EXPECT_EQ(Query("SELECT set_name FROM backup_sets WHERE box_id = 21 AND req_id = 1"), "Documents\n");
    }
};

TEST_F(ClientImportServer, CopyModeImportsTablesLibraryAndEveryGenerationAndLeavesTheExportAsItWas)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // The second argument leaves out the records that belong to move mode, the third adds the link
    // 4.1 to library file 99.
    const std::string sDir = WriteExport("copy", false, true);
    // A generation linked from outside the export is never read.
    WriteFileBytes(Path("outside/secret"), StoredFile("outside bytes"));
    // The target holds a well-formed stored file, so a bad header cannot be what keeps 5.1 out of
    // storage; it has to be refused for being a link. The link must exist before the tree is read
    // below, or it would show up as a change of the export.
    fs::create_symlink(Path("outside/secret"), sDir + "/mig_root/1/1/1/1/5.1");
    const auto before = ReadTree(sDir);

    const CApiError started = Import(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    // One error for 4.1 and one for 5.1. The event counts below check that each was logged under
    // its own error, since a total of 2 could also come from one error logged twice.
    EXPECT_EQ(WaitForEnd(sDir), "2") << "the unmapped library reference and the link, nothing else";
    ExpectImported(true);
    EXPECT_FALSE(fs::exists(Stored(1, 1, 1, 4, 1))) << "a reference to no mapped library file was stored";
    EXPECT_FALSE(fs::exists(Stored(1, 1, 1, 5, 1))) << "a link out of the export was followed";
    EXPECT_EQ(EventCount("QVERR_MIG_LIBRARY_NOT_MAPPED"), 1u);
    EXPECT_EQ(EventCount("QVERR_MIG_IMPORT_NOT_REGULAR"), 1u);
    EXPECT_EQ(TreeChanges(before, ReadTree(sDir)), "") << "copy mode changed the export";
    EXPECT_EQ(LockRows(root), 0u) << "the client's lock outlived the import";
}

TEST_F(ClientImportServer, MoveModeMovesTheSetRelinksItReturnsAnUnmappedLinkAndRenamesTheDump)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteExport("move", true, true);
    // Read before the import starts, because the move takes the file out of the export for a time.
    // The test compares these bytes with the file found there afterwards, so the returned link
    // must still carry its old id 99.
    const std::string sUnmapped = ReadFileText(sDir + "/mig_root/1/1/1/1/4.1");
    const int32_t nLocation = std::stoi(QueryText("SELECT min(id) FROM storage_locations"));

    const CApiError started = Import(root, sDir, nLocation);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    // Only 4.1 counts as an error. The set as a whole is still moved, in contrast to the next
    // test, where a symbolic link keeps the whole set out.
    EXPECT_EQ(WaitForEnd(sDir), "1") << "the reference to no mapped library file, nothing else";
    ExpectImported(false);
    EXPECT_EQ(EventCount("QVERR_MIG_LIBRARY_NOT_MAPPED"), 1u);
    // The set moved; only the unmapped link went back to the export.
    EXPECT_FALSE(fs::exists(sDir + "/mig_root/1/1/1/1/1.1")) << "the set was not moved";
    EXPECT_FALSE(fs::exists(Stored(1, 1, 1, 4, 1))) << "a link to no mapped library file stayed in storage";
    EXPECT_EQ(ReadFileText(sDir + "/mig_root/1/1/1/1/4.1"), sUnmapped);
    // In move mode the dump is renamed at the end, so the export no longer has a dump under the
    // name "mig_db".
    EXPECT_FALSE(fs::exists(sDir + "/mig_db"));
    EXPECT_TRUE(fs::exists(sDir + "/mig_db.bak"));
    EXPECT_EQ(LockRows(root), 0u);
}

TEST_F(ClientImportServer, MoveModeRefusesASetHoldingALinkAndLeavesItWhereItWas)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // Written without the unmapped link, so the symbolic link planted below is the only possible
    // source of the single error expected.
    const std::string sDir = WriteExport("movelink", true);
    WriteFileBytes(Path("outside/secret"), "outside bytes");
    fs::create_symlink(Path("outside/secret"), sDir + "/mig_root/1/1/1/1/5.1");
    const int32_t nLocation = std::stoi(QueryText("SELECT min(id) FROM storage_locations"));

    const CApiError started = Import(root, sDir, nLocation);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_EQ(WaitForEnd(sDir), "1");
    EXPECT_EQ(EventCount("QVERR_MIG_IMPORT_NOT_REGULAR"), 1u);
    // 1.1 is an ordinary generation with nothing wrong in it. That it stays in the export and that
    // the set's folder is missing from storage shows that nothing of the set was moved before the
    // link was found.
    EXPECT_TRUE(fs::exists(sDir + "/mig_root/1/1/1/1/1.1")) << "the refused set was moved";
    EXPECT_FALSE(fs::exists(Stored(1))) << "the refused set reached storage";
    EXPECT_EQ(ReadFileText(Path("outside/secret")), "outside bytes");
}

TEST_F(ClientImportServer, ConflictingCookiesEndTheImportBeforeAnyStoredData)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Thirty-two 'f' digits decode to sixteen bytes of 0xff, which differ from the client cookie
    // in the dump. The row must be changed before the import starts, so that the conflict exists
    // when the client record is read.
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE qvbox SET enc_cookie = decode('" + std::string(32, 'f') +
                                          "', 'hex') WHERE box_id = 21"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteExport("cookie", false);

    const CApiError started = Import(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_EQ(WaitForEnd(sDir), "1");
    EXPECT_EQ(EventCount("QVERR_HANDSHAKE_PRIV_ENC"), 1u);
    EXPECT_FALSE(fs::exists(Stored(1))) << "stored data came in despite the conflict";
    // The LDAP account is in the dump like in the other tests, so an empty table shows that the
    // import also stopped before the rows that belong to the client.
    EXPECT_EQ(Query("SELECT count(*) FROM ldap_qvbox"), "0\n");
}

// A library entry here of the client alone (row 500, client 21) that the
// export lists for the whole customer is widened: the export's copy stored
// at the customer's library path, the client's old file rewritten to its
// header part referring to entry 500 with customer scope, the row's scope
// changed, and the imported link pointed at entry 500.
TEST_F(ClientImportServer, ANarrowerLibraryEntryIsWidenedAndItsOldFileBecomesALink)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The row carries the same first and full signatures as the export's library record 7. That
    // makes both the same library file, and so the import has to reuse entry 500 instead of adding
    // a row.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO public_files (pub_id, account_id, box_id, first_sig, full_sig, status, file_size, qv_size) "
        "VALUES (500, 11, 21, decode('" + std::string(32, '2') + "', 'hex'), decode('" + std::string(30, '1') +
        "01', 'hex'), 1, 5000, 100)"));
    const std::string sOld = LibraryFile(11, 21, 500);
    // Needs a real header, unlike kLibraryBytes, because the import is expected to keep the header
    // part of this file and turn it into a link.
    const std::string sOldBytes = StoredFile("the client's own library contents");
    fs::create_directories(fs::path(sOld).parent_path());
    WriteFileBytes(sOld, sOldBytes);
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteExport("widen", false);

    const CApiError started = Import(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_EQ(WaitForEnd(sDir), "0");
    // The query has no WHERE, so a second row would fail it too. The id stays 500 and the box_id
    // goes from 21 to 0, which makes the entry one of the whole customer.
    EXPECT_EQ(Query("SELECT pub_id, account_id, box_id FROM public_files"), "500|11|0\n") << "no widening, or a new row";
    EXPECT_EQ(ReadFileText(LibraryFile(11, 0, 500)), kLibraryBytes);
    const std::string sLinked = ReadFileText(sOld);
    // The header part is everything in front of the payload, the encoded header and the four name
    // bytes. Only its length is compared, because its flags and library id are rewritten; these
    // are checked through Decode below.
    const std::string sHeaderPart = sOldBytes.substr(0, sOldBytes.size() - std::string("the client's own library contents").size());
    ASSERT_EQ(sLinked.size(), sHeaderPart.size()) << "the old file was not cut to its header part";
    const DecodedHeader old = Decode(sLinked);
    EXPECT_EQ(old.nFlags & extendfs::kFileFlagsLibrary, extendfs::kFileFlagAccountLibrary);
    EXPECT_EQ(old.nLibraryId, 500);
    const DecodedHeader link = Decode(ReadFileText(Stored(1, 1, 1, 2, 1)));
    EXPECT_EQ(link.nLibraryId, 500);
    EXPECT_EQ(link.nFlags & extendfs::kFileFlagsLibrary, extendfs::kFileFlagAccountLibrary);
}

// The customer import: dump kind 1 with customer A011 (taken here, so the
// customer gets a number of its own), its clients 5 and 6, their side rows
// and library file 7; mig_root/5 holds a good set, mig_root/6 one with a
// reference to no mapped library file, mig_root/77 belongs to no client.
class CustomerImportServer : public ClientImportServer {
protected:
    // Writes a record whose bytes are already laid out, for record types that have no row class
    // here. A null pointer means that BeginRecord failed; the copy is then skipped and the reason
    // remains in error, which the export writers check at the end.
    static unsigned char* Put(CMigDumpWriter& writer, int64_t nType, const std::string& sBytes, CApiError& error)
    {
        unsigned char* p = writer.BeginRecord(nType, sBytes.size(), error);
        if (p != nullptr)
            std::memcpy(p, sBytes.data(), sBytes.size());
        return p;
    }
    static std::string S32(int64_t n)
    {
        // Lays out a 32-bit number with its lowest byte first: 300 is 0x12C and becomes 2C 01 00
        // 00. The value is made unsigned before it is shifted, so that a negative number gives its
        // two's complement bytes.
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
        return s;
    }

    std::string WriteCustomerExport(const std::string& sName)
    {
        const std::string sDir = Path("import/" + sName);
        CMigDumpWriter writer;
        CApiError error;
        EXPECT_TRUE(writer.OpenDump(sDir + "/", 1, 1, error)) << error.m_sText;
        // The length of 11 is given because the text contains zero bytes: "ZZ" and its zero make
        // 3, "Zedland" and its zero make 8. A wrong length would cut the name or add bytes to the
        // record.
        Put(writer, 11, std::string("ZZ\0Zedland\0", 11), error);
        LocationRow location;
        location.m_nId = 40;
        location.m_Texts[0] = "Head office";
        location.m_Texts[9] = "office@example.org";
        location.Write(writer.BeginRecord(3, location.GetRecordSize(), error));
        MigCustomerRow customer;
        customer.m_nAccountId = 4;
        customer.m_sAccountNum = "A011";
        customer.m_sCompanyName = "Moved Ltd";
        customer.m_sContact = "Bea";
        // Refers to the location record with id 40 written just before. The import test follows
        // the new customer's location_id and must arrive at "Head office", so the reference has to
        // survive whatever id the location gets here.
        customer.m_nLocationId = 40;
        // Bits 0x10 and 0x01 are set. The import clears 0x10, so the stored status is 1.
        customer.m_nStatus = 0x11;
        customer.m_sEncCookie = kCustomerCookie;
        WriteCustomerRecord(customer, writer.BeginRecord(1, CustomerRecordSize(customer), error));
        // Both clients start with status 3, which the import changes to 1 only for a client whose
        // data came in without errors. Client 5 is written first, and the tests rely on this order
        // to tell the two new ids apart.
        for (int64_t nBox : {5, 6}) {
            MigClientRow client;
            client.m_nBoxId = nBox;
            client.m_sSerial = "QV00000" + std::to_string(nBox);
            client.m_nStatus = 3;
            client.m_nType = 1;
            client.m_sEncCookie = kClientCookie;
            WriteClientRecord(client, writer.BeginRecord(2, ClientRecordSize(client), error));
        }
        MigAddressRow address;
        address.m_nBoxId = 5;
        address.m_sFrom = "10.0.0.1";
        address.m_sTo = "10.0.0.9";
        WriteAddressRecord(address, writer.BeginRecord(28, AddressRecordSize(address), error));
        MigClusterRow cluster;
        cluster.m_nBoxId = 5;
        cluster.m_nClusterId = 2;
        cluster.m_sName = "node2";
        WriteClusterRecord(cluster, writer.BeginRecord(27, ClusterRecordSize(cluster), error));
        // A tools record is the client's id followed by six bytes. The second one names client 99,
        // which has no client record, so it must be skipped with an error and not stored under
        // some other id.
        Put(writer, 18, S32(5) + "ABCDEF", error);
        Put(writer, 18, S32(99) + "XXXXXX", error);
        // Customer 4 and client 5, then the two bandwidth limits: 300 towards the system and 400
        // towards the client.
        Put(writer, 19, S32(4) + S32(5) + S32(300) + S32(400), error);
        MigLibraryFileRow library;
        library.m_sFirstSig = kFirstSig;
        library.m_sFullSig = kFullSig;
        library.m_nPubId = 7;
        library.m_nAccountId = 4;
        library.m_dFileSize = 5000;
        library.m_dStoredSize = static_cast<double>(kLibraryBytes.size());
        WriteLibraryFileRecord(library, writer.BeginRecord(20, kLibraryFileRecordSize, error));
        // The library links of the two clients' sets (read in move mode).
        for (const auto& link : std::vector<std::vector<int64_t>>{
                 {4, 5, 1, 1, 1, 2, 1, 7}, {4, 6, 1, 1, 1, 2, 1, 7}, {4, 6, 1, 1, 1, 4, 1, 99}})
            WriteS32Fields(writer.BeginRecord(22, kLibraryLinkRecordSize, error), link.data(), 8);
        // As with the tools records, client 5 exists in the dump and client 99 does not, so only
        // user5 may reach the table.
        for (int64_t nBox : {5, 99}) {
            MigLdapClientRow ldap;
            ldap.m_nBoxId = nBox;
            ldap.m_sDomain = "corp";
            ldap.m_sUserName = "user" + std::to_string(nBox);
            WriteLdapClientRecord(ldap, writer.BeginRecord(29, LdapClientRecordSize(ldap), error));
        }
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_TRUE(writer.CloseDump(error)) << error.m_sText;
        // Here each set lies one level deeper than in a client export, below the exported id of
        // its client. Only client 6's set gets the unmapped link, which makes 6 the client with
        // errors, while 77 is a folder without a client record.
        WriteSet(sDir + "/mig_root/5/1/", false);
        WriteSet(sDir + "/mig_root/6/1/", true);
        WriteSet(sDir + "/mig_root/77/1/", false);
        fs::create_directories(sDir + "/mig_lib");
        WriteFileBytes(sDir + "/mig_lib/7", kLibraryBytes);
        return sDir;
    }

    CApiError ImportCustomer(COperatorConsole& console, const std::string& sDir, int32_t nLocation)
    {
        // No client serial is filled in, unlike in Import: the customer and its clients are made
        // from the dump and not matched to an existing client.
        MigrationImport_Request_Msg request;
        request.m_Header.m_sImportPath = sDir;
        request.m_Header.m_nLocationId = nLocation;
        MigrationImport_Response_Msg response;
        return console.Call(request, response, 0);
    }
};

TEST_F(CustomerImportServer, ACustomerImportMakesNewIdsSkipsRecordsOfNoClientAndActivatesOnlyCleanClients)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteCustomerExport("customer");

    const CApiError started = ImportCustomer(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForEnd(sDir);

    const std::string sCustomer =
        QueryText("SELECT account_id || '|' || account_num || '|' || status FROM customer WHERE company_name LIKE "
                  "'Moved Ltd%'");
    ASSERT_FALSE(sCustomer.empty()) << "no customer made";
    // Splits "id|number|status" at its first and last bar. With "12|A012|1" the id is "12"; the
    // number starts at position 3 and has 7 - 2 - 1 = 4 characters.
    const std::string sAccountId = sCustomer.substr(0, sCustomer.find('|'));
    const std::string sAccountNum = sCustomer.substr(sAccountId.size() + 1, sCustomer.rfind('|') - sAccountId.size() - 1);
    EXPECT_NE(sAccountId, "11");
    EXPECT_NE(sAccountNum, "A011") << "a taken account number was kept";
    EXPECT_EQ(sCustomer.substr(sCustomer.rfind('|')), "|1") << "status bit 0x10 was not cleared";
    EXPECT_EQ(EventCount("RODOZIRIZ_CUSTOMER_CHANGE_ERR"), 1u);
    EXPECT_EQ(EventCount("RODOZIRIZ_CLIENT_CHANGE_INFO"), 2u);
    EXPECT_EQ(Query("SELECT l.name, l.email_addr FROM location l, customer c WHERE c.location_id = l.id AND "
                    "c.account_id = " + sAccountId),
              "Head office|office@example.org\n");
    EXPECT_EQ(Query("SELECT country_name FROM countries WHERE country_code = 'ZZ'"), "Zedland\n");

    // Clients in dump order: 5 first.
    const std::string sClients =
        QueryText("SELECT box_id FROM qvbox WHERE account_num = '" + sAccountNum + "' ORDER BY box_id");
    // One line break between two ids means exactly two clients. The split below depends on it, so
    // this check ends the test otherwise.
    ASSERT_EQ(std::count(sClients.begin(), sClients.end(), '\n'), 1) << sClients;
    const std::string sFive = sClients.substr(0, sClients.find('\n'));
    const std::string sSix = sClients.substr(sClients.find('\n') + 1);
    EXPECT_EQ(QueryText("SELECT status FROM qvbox WHERE box_id = " + sFive), "1");
    // Client 6 keeps status 3 although its other generations were stored: one failed file, 4.1, is
    // enough to hold back the activation.
    EXPECT_EQ(QueryText("SELECT status FROM qvbox WHERE box_id = " + sSix), "3") << "a client with errors was activated";
    EXPECT_EQ(Query("SELECT box_id, from_addr, to_addr FROM qvbox_address WHERE box_id IN (" + sFive + ", " + sSix +
                    ") ORDER BY 1"),
              sFive + "|10.0.0.1|10.0.0.9\n");
    EXPECT_EQ(Query("SELECT box_id, name FROM qvbox_cluster WHERE box_id IN (" + sFive + ", " + sSix + ")"),
              sFive + "|node2\n");
    EXPECT_EQ(Query("SELECT box_id, username FROM ldap_qvbox"), sFive + "|user5\n");
    // A record of an unknown client could also go wrong by being stored with id 0, so this is
    // asked for separately here and for the tools below.
    EXPECT_EQ(Query("SELECT count(*) FROM ldap_qvbox WHERE box_id = 0"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM clients_tools WHERE box_id = 0"), "0\n");
    EXPECT_EQ(Query("SELECT limit_tosystem, limit_toclient FROM bandwidth WHERE box_id = " + sFive), "300|400\n");
    // The tools record and the LDAP record of client 99 account for the two.
    EXPECT_GE(EventCount("QVERR_MIG_RECORD_CLIENT_UNKNOWN"), 2u);
    EXPECT_EQ(EventCount("QVERR_MIG_CLIENT_NOT_MAPPED"), 1u);
    EXPECT_EQ(EventCount("QVERR_MIG_LIBRARY_NOT_MAPPED"), 1u);

    // Client 5's set, its link rewritten to the new customer's library entry.
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, std::stoll(sAccountId), std::stoll(sFive), 1, 1, 1, 1, 1);
    EXPECT_EQ(ReadFileText(LocationRoot() + "/" + sLogical), StoredFile("plain generation one"));
    const std::string sLibraryId = QueryText("SELECT pub_id FROM public_files WHERE account_id = " + sAccountId);
    ASSERT_FALSE(sLibraryId.empty());
    sLogical.clear();
    g_sPathManager.GetSetPath(sLogical, std::stoll(sAccountId), std::stoll(sFive), 1, 1, 1, 2, 1);
    EXPECT_EQ(ReadFileText(LocationRoot() + "/" + sLogical),
              StoredFile("", extendfs::kFileFlagAccountLibrary, std::stoll(sLibraryId)));
    EXPECT_TRUE(fs::exists(sDir + "/mig_db")) << "copy mode renamed the dump";
}

// The customer's own rules for what it copies: every generation is a file
// (an empty one a plain file of 0 bytes, stored empty), a negative
// generation adds no protected size and, with size item 13 on (the
// default), its bytes are left out of the set's size only for a delta
// (0x4000); the client's dumps are named by its serial here, qvdelta.dmp
// keeps its name, and a copied dump keeps the name stored inside it.
TEST_F(CustomerImportServer, CopyModeCountsEveryGenerationStoresAnEmptyOneAndNamesDumpsByTheSerial)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteCustomerExport("customersizes");
    const std::string sFolder = sDir + "/mig_root/5/1/1/1/1/";
    const std::string sOlder = StoredFile("a plain older generation");
    // A negative generation without the delta flag. It counts towards the set's stored size but
    // not towards its protected size.
    WriteFileBytes(sFolder + "5.-2", sOlder);
    // A negative generation with the delta flag. It is stored and counted as a file but appears in
    // neither size, so it tests the flag separately from the negative number.
    WriteFileBytes(sFolder + "6.-1", StoredFile("an older delta", extendfs::kFileFlagDelta));
    WriteFileBytes(sFolder + "7.1", "");
    const std::string sDump = StoredFile("the client's dump");
    // The serial in this name is not that of client 5 in the dump. The copy must take the client's
    // serial on this server, whatever the exported name says.
    WriteFileBytes(sDir + "/mig_root/5/QVC000007_0415.dmp", sDump);
    WriteFileBytes(sDir + "/mig_root/5/qvdelta.dmp", "delta dump");

    const CApiError started = ImportCustomer(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForEnd(sDir);
    const std::string sAccountId = QueryText("SELECT account_id FROM customer WHERE company_name LIKE 'Moved Ltd%'");
    ASSERT_FALSE(sAccountId.empty());
    const std::string sFive = QueryText("SELECT min(box_id) FROM qvbox WHERE account_num = (SELECT account_num FROM "
                                        "customer WHERE account_id = " + sAccountId + ")");
    // Set 0 stands for the client's own folder, where the dumps lie; application and directory
    // must then be 0 as well. For a real set both are 1, as WriteSet lays them out.
    const auto Physical = [&](int64_t nSet, int64_t nFile, int64_t nGen) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, std::stoll(sAccountId), std::stoll(sFive), nSet, nSet != 0 ? 1 : 0,
                                  nSet != 0 ? 1 : 0, nFile, nGen);
        return LocationRoot() + "/" + sLogical;
    };
    ASSERT_TRUE(fs::exists(Physical(1, 7, 1))) << "the empty generation was not stored";
    EXPECT_EQ(fs::file_size(Physical(1, 7, 1)), 0u);
    EXPECT_EQ(ReadFileText(Physical(1, 5, -2)), sOlder);
    EXPECT_EQ(QueryText("SELECT status FROM qvbox WHERE box_id = " + sFive), "1") << "client 5 logged an error";

    // Stored: 1.1, 2.1, 3.-1 (0x8000) and 5.-2, not the delta 6.-1;
    // protected: the positive generations' file sizes (7.1's is 0).
    const size_t nStored = StoredFile("plain generation one").size() + StoredFile("", 0).size() +
                           StoredFile("a reverse delta", extendfs::kFileFlagMasterDelta).size() + sOlder.size();
    // 1.1 has a 20-byte payload and counts 20 + 1000, the link 2.1 has none and counts 1000, and
    // 7.1 adds nothing, which makes 2020.
    const size_t nProtected = std::string("plain generation one").size() + 1000 + 1000;
    const std::string sSizes = "SELECT qv_size::bigint || '|' || prot_size::bigint FROM qvset_size WHERE box_id = " +
                               sFive + " AND req_id = 1";
    // The size row is waited for separately, because the end of the import in the connection log
    // is not taken as proof that the row is already there.
    EXPECT_TRUE(WaitUntil([&] { return !QueryText(sSizes).empty(); }, kServerDeadline));
    EXPECT_EQ(QueryText(sSizes), std::to_string(nStored) + "|" + std::to_string(nProtected));
    // Client 5: six generations; client 6: three (its unmapped link fails).
    EXPECT_EQ(QueryText("SELECT files FROM connection_log WHERE description LIKE '%" + sDir + "/%'"), "9");

    const std::string sSerial = QueryText("SELECT qvbox_snum FROM qvbox WHERE box_id = " + sFive);
    ASSERT_FALSE(sSerial.empty());
    EXPECT_EQ(ReadFileText(Physical(0, 0, 0) + sSerial + ".dmp"), sDump) << "copied dump not named by the serial";
    EXPECT_FALSE(fs::exists(Physical(0, 0, 0) + "QVC000007_0415.dmp"));
    EXPECT_FALSE(fs::exists(Physical(0, 0, 0) + "C000005_0415.dmp"));
    EXPECT_EQ(ReadFileText(Physical(0, 0, 0) + "qvdelta.dmp"), "delta dump");
    EXPECT_TRUE(fs::exists(sDir + "/mig_root/5/QVC000007_0415.dmp")) << "copy mode took the export's dump";
}

TEST_F(CustomerImportServer, InMoveModeTheMappedClientsSetsMoveAndTheDumpIsRenamed)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = WriteCustomerExport("customermove");
    // A dump with a proper header and stored name, since the move is expected to change that name
    // inside the file as well.
    WriteFileBytes(sDir + "/mig_root/5/QVC000005_0415.dmp", StoredFile("the client's dump"));
    const int32_t nLocation = std::stoi(QueryText("SELECT min(id) FROM storage_locations"));

    const CApiError started = ImportCustomer(root, sDir, nLocation);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForEnd(sDir);
    const std::string sAccountId = QueryText("SELECT account_id FROM customer WHERE company_name LIKE 'Moved Ltd%'");
    ASSERT_FALSE(sAccountId.empty());
    const std::string sFive = QueryText("SELECT min(box_id) FROM qvbox WHERE account_num = (SELECT account_num FROM "
                                        "customer WHERE account_id = " + sAccountId + ")");
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, std::stoll(sAccountId), std::stoll(sFive), 1, 1, 1, 1, 1);
    EXPECT_EQ(ReadFileText(LocationRoot() + "/" + sLogical), StoredFile("plain generation one"));
    const std::string sLibraryId = QueryText("SELECT pub_id FROM public_files WHERE account_id = " + sAccountId);
    ASSERT_FALSE(sLibraryId.empty());
    sLogical.clear();
    g_sPathManager.GetSetPath(sLogical, std::stoll(sAccountId), std::stoll(sFive), 1, 1, 1, 2, 1);
    EXPECT_EQ(ReadFileText(LocationRoot() + "/" + sLogical),
              StoredFile("", extendfs::kFileFlagAccountLibrary, std::stoll(sLibraryId)))
        << "the moved link was not relinked";
    EXPECT_FALSE(fs::exists(sDir + "/mig_root/5/1")) << "the set was not moved";
    // The folder of client 77 stays untouched, so a move takes only the sets of clients that the
    // dump lists.
    EXPECT_TRUE(fs::exists(sDir + "/mig_root/77/1/1/1/1/1.1")) << "a set of no imported client was moved";
    EXPECT_TRUE(fs::exists(sDir + "/mig_db.bak"));
    EXPECT_FALSE(fs::exists(sDir + "/mig_db"));
    EXPECT_EQ(QueryText("SELECT status FROM qvbox WHERE box_id = " + sFive), "1");
    EXPECT_EQ(EventCount("QVERR_MIG_LIBRARY_NOT_MAPPED"), 1u) << "client 6's unmapped link not reported";

    // The moved dump is named by the client's serial, also inside: the
    // stored name keeps its two UTF-16 characters, now the serial's first.
    const std::string sSerial = QueryText("SELECT qvbox_snum FROM qvbox WHERE box_id = " + sFive);
    ASSERT_GE(sSerial.size(), 2u);
    std::string sClientDir;
    g_sPathManager.GetSetPath(sClientDir, std::stoll(sAccountId), std::stoll(sFive), 0, 0, 0, 0, 0);
    std::string sExpected = StoredFile("the client's dump");
    // The four bytes in front of the payload are the stored name. They become the first two
    // characters of the serial in UTF-16, for instance Q 0 V 0 for a serial starting with "QV".
    // The name's length stays 2, so the header and the payload keep their bytes and positions.
    sExpected.replace(sExpected.size() - std::string("the client's dump").size() - 4, 4,
                      std::string{sSerial[0], '\0', sSerial[1], '\0'});
    EXPECT_EQ(ReadFileText(LocationRoot() + "/" + sClientDir + sSerial + ".dmp"), sExpected);
    EXPECT_FALSE(fs::exists(sDir + "/mig_root/5/QVC000005_0415.dmp")) << "the dump was not moved";
}

// Many clients' rows go to the database a statement at a time: texts and
// bytes that mean something to such a statement's lists arrive as they
// were exported, a later record of a client overrides an earlier one, and
// a record the batch cannot take is written alone, as before: the records
// before it stay, and a failing address ends the import there.
class CustomerBatchImport : public CustomerImportServer {
protected:
    // One address record to export. nBox is a client id of the exporting server; 5 and 6 exist in
    // the batch export, and another number gives a record of an unknown client.
    struct Address {
        int64_t nBox;
        std::string sFrom, sTo;
    };

    std::string WriteBatchExport(const std::string& sName, const std::vector<Address>& addresses)
    {
        const std::string sDir = Path("import/" + sName);
        CMigDumpWriter writer;
        CApiError error;
        EXPECT_TRUE(writer.OpenDump(sDir + "/", 1, 1, error)) << error.m_sText;
        MigCustomerRow customer;
        customer.m_nAccountId = 4;
        customer.m_sAccountNum = "B" + sName;
        customer.m_sCompanyName = "Batch " + sName;
        WriteCustomerRecord(customer, writer.BeginRecord(1, CustomerRecordSize(customer), error));
        for (int64_t nBox : {5, 6}) {
            MigClientRow client;
            client.m_nBoxId = nBox;
            client.m_sSerial = "QV00000" + std::to_string(nBox);
            client.m_nStatus = 3;
            client.m_sEncCookie = nBox == 5 ? kClientCookie : std::string(16, '\0');
            WriteClientRecord(client, writer.BeginRecord(2, ClientRecordSize(client), error));
        }
        // The records keep the order of the list, which matters in the refusal test. All the
        // addresses come before the cluster, tools and quota records, so an import that ends at an
        // address leaves those unwritten.
        for (const Address& a : addresses) {
            MigAddressRow address;
            address.m_nBoxId = a.nBox;
            address.m_sFrom = a.sFrom;
            address.m_sTo = a.sTo;
            WriteAddressRecord(address, writer.BeginRecord(28, AddressRecordSize(address), error));
        }
        MigClusterRow cluster;
        cluster.m_nBoxId = 6;
        cluster.m_nClusterId = 3;
        // The name reads n\"{a,b}" NULL. Backslash, quote, braces, comma and the word NULL all
        // have a meaning in a PostgreSQL array literal, so a text put into one without escaping
        // would be changed or rejected.
        cluster.m_sName = "n\\\"{a,b}\" NULL";
        // The length of 7 is needed because the first byte is zero. With the 25 letters 'r' the
        // number has 32 bytes; in hex it is 00ff5c227b2c7d followed by "72" twenty-five times.
        cluster.m_sRegNo = std::string("\0\xff\\\"{,}", 7) + std::string(25, 'r');
        WriteClusterRecord(cluster, writer.BeginRecord(27, ClusterRecordSize(cluster), error));
        Put(writer, 18, S32(5) + std::string("\0\xff\\\",{", 6), error);
        // Two tools records for the same client. The later one has to win, so the test expects six
        // times 42, the letter B, and no row with 41.
        Put(writer, 18, S32(6) + "AAAAAA", error);
        Put(writer, 18, S32(6) + "BBBBBB", error);
        // Client 5 and customer 4, then the eight values that the test reads back in this order:
        // quota 500, unit 2, flag 1, method 0, the warning levels 60, 70 and 80, and stop level 5.
        // Ten numbers of four bytes make the 40 bytes of the record.
        const int64_t quota[10] = {5, 4, 500, 2, 1, 0, 60, 70, 80, 5};
        WriteS32Fields(writer.BeginRecord(17, 40, error), quota, 10);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_TRUE(writer.CloseDump(error)) << error.m_sText;
        fs::create_directories(sDir + "/mig_root");
        return sDir;
    }

    static std::string Repeated(const std::string& s, int nTimes)
    {
        std::string sOut;
        for (int i = 0; i < nTimes; ++i)
            sOut += s;
        return sOut;
    }

    // The new clients of the export's customer, 5's first.
    std::vector<std::string> Clients(const std::string& sName)
    {
        // Joins the ids with spaces, in ascending order. A missing customer or a single client
        // gives a text without a space and so an empty list; the tests check for a size of 2
        // before they use an element.
        const std::string sClients = QueryText(
            "SELECT string_agg(box_id::text, ' ' ORDER BY box_id) FROM qvbox WHERE account_num = (SELECT account_num "
            "FROM customer WHERE company_name = 'Batch " + sName + "')");
        const size_t nSpace = sClients.find(' ');
        if (nSpace == std::string::npos)
            return {};
        return {sClients.substr(0, nSpace), sClients.substr(nSpace + 1)};
    }
};

TEST_F(CustomerBatchImport, TextsAndBytesArriveAsExportedAndALaterRecordOfAClientWins)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // Client 5 has two addresses, and both must arrive: unlike tools, addresses add up and do not
    // override each other. The record of client 99 belongs to no client and must leave no trace in
    // the result.
    const std::string sDir = WriteBatchExport(
        "texts", {{5, "a\"b", "c\\d,{e}"}, {5, "O'Brien NULL", ""}, {6, "NULL", "{}"}, {99, "x", "y"}});
    const CApiError started = ImportCustomer(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForEnd(sDir);
    const std::vector<std::string> clients = Clients("texts");
    ASSERT_EQ(clients.size(), 2u);
    const std::string& sFive = clients[0];
    const std::string& sSix = clients[1];

    // The fourth column tells an empty text (t) from a NULL, which would print as nothing. The
    // expected order puts "O'Brien" before "a", so it relies on capitals sorting first, as they do
    // in byte order.
    EXPECT_EQ(Query("SELECT box_id, from_addr, to_addr, to_addr = '' FROM qvbox_address WHERE box_id IN (" + sFive +
                    ", " + sSix + ") ORDER BY box_id, from_addr"),
              sFive + "|O'Brien NULL||t\n" + sFive + "|a\"b|c\\d,{e}|f\n" + sSix + "|NULL|{}|f\n");
    EXPECT_EQ(Query("SELECT box_cluster_id, name, encode(reg_no, 'hex') FROM qvbox_cluster WHERE box_id IN (" +
                    sFive + ", " + sSix + ")"),
              "3|n\\\"{a,b}\" NULL|00ff5c227b2c7d" + Repeated("72", 25) + "\n");
    EXPECT_EQ(Query("SELECT box_id, encode(tools, 'hex') FROM clients_tools WHERE box_id IN (" + sFive + ", " + sSix +
                    ") ORDER BY box_id"),
              sFive + "|00ff5c222c7b\n" + sSix + "|424242424242\n");
    EXPECT_EQ(Query("SELECT quota, quota_unit, flag, method, warning_level1, warning_level2, warning_level3, "
                    "stop_level FROM qvbox_quota WHERE box_id = " + sFive),
              "500|2|1|0|60|70|80|5\n");
    EXPECT_EQ(Query("SELECT box_id, encode(enc_cookie, 'hex'), enc_cookie IS NULL, status FROM qvbox WHERE box_id IN (" +
                    sFive + ", " + sSix + ") ORDER BY box_id"),
              sFive + "|" + Repeated("3c", 16) + "|f|1\n" + sSix +
                  "||t|1\n");
}

TEST_F(CustomerBatchImport, AnAddressTheDatabaseRefusesEndsTheImportAfterTheAddressesBeforeIt)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // The bytes FF FE are not valid UTF-8, so the database rejects the second address. The third
    // one is valid and belongs to client 5 again; its absence shows that the import ended there
    // and did not just skip one record.
    const std::string sDir =
        WriteBatchExport("refused", {{5, "10.0.0.1", "10.0.0.2"}, {6, "bad \xff\xfe", "x"}, {5, "10.0.0.3", "10.0.0.4"}});
    const CApiError started = ImportCustomer(root, sDir, 0);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_NE(WaitForEnd(sDir), "0");
    const std::vector<std::string> clients = Clients("refused");
    ASSERT_EQ(clients.size(), 2u);
    // Only the first address may be left. It has to stay even though it was gathered with the
    // refused one, as a batch that fails is written again record by record.
    EXPECT_EQ(Query("SELECT box_id, from_addr FROM qvbox_address WHERE box_id IN (" + clients[0] + ", " + clients[1] +
                    ")"),
              clients[0] + "|10.0.0.1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_cluster WHERE box_id IN (" + clients[0] + ", " + clients[1] + ")"),
              "0\n")
        << "the import went on past the refused address";
    // Neither client may have left the exported status 3, since activation comes only after an
    // import that ran through.
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox WHERE status <> 3 AND box_id IN (" + clients[0] + ", " + clients[1] +
                    ")"),
              "0\n");
}

}  // namespace migimportclient_pg
