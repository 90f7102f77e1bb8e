// The resume requests a running backup session answers over a real client
// connection, against a system database and a storage location of the
// test's own: which resume_files rows are listed (the partial file must match
// its row and hold the bytes the row accounts for), the ACL block of a
// listed file in chunks, and the discard of the set's partial files; the
// signature data of stored generations (plain, in the file store's place on
// disk, and through library links) and the report of an inconsistent
// library file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/listeners/clientserver.h"
#include "loggedinclient.h"

namespace backupresume_pg {

// The SQL texts below spell this set as req_id 7 and use req_id 8 for a foreign set, so a change
// here has to reach those literals too.
constexpr int64_t kSet = 7;
// Default backup time of both the partial file's header and its resume_files row, so the two agree
// unless a test changes one side.
constexpr int64_t kBackupTime = 1700000000;

// A partial file as the writer leaves it: a current data header, the UTF-16
// name, the ACL block and nData bytes of data.
struct PartialFile {
    // The listing accepts a file with version 23, while the otherwise matching file with version
    // 22 in the first test is left out.
    int version = 23;
    int64_t nBackupTime = kBackupTime;
    // WritePartial puts this IV into the header and AddRow puts it into the row, so one
    // PartialFile passed to both gives a matching pair.
    unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<unsigned char> acl;
    size_t nData = 100;
};

// The fixture holds a logged-in client with a running backup session, and helpers that write both
// sides of a resume: files under loc1 and rows in the system database. Requests go over the client
// connection, while SessionError looks into the server's session object directly.
class BackupResumeTest : public CLoggedInClientTest {
protected:
    BackupResumeTest() : CLoggedInClientTest("qvbackupresume_", "tmp") {}

    // A backup session of set 7 runs on the connection.
    void SetUp() override
    {
        CLoggedInClientTest::SetUp();
        // A skip or fatal failure inside the base SetUp only returns from that function, so it has
        // to be asked for here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        StartBackup_Request_Msg start;
        start.m_Header.m_nBackupSetId = kSet;
        start.m_Header.m_nSetType = 0x1005;
        start.m_Header.m_sSetName = "Documents";
        start.m_Header.m_nSyncTime = 5000;
        const auto started = m_Client.Call<StartBackup_Response_Msg>(start, 0);
        ASSERT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
        // Session() hands out the result of this same cast unchecked and SessionError dereferences
        // it, so a session of another kind has to stop the test here.
        ASSERT_NE(std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity()), nullptr);
    }
    std::shared_ptr<CBackupActivity> Session()
    {
        return std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    }

    // A stored file at the logical path: a current header with the flags,
    // link id and IV, the name "f", and a tail of 40 bytes 'x' then 16 bytes
    // of the signature byte.
    void PutStored(const std::string& sLogical, uint64_t nFlags, int64_t nLinkId, unsigned char nSignatureByte,
                   unsigned char nIvByte = 0x5A)
    {
        // The caller's flags decide how the file is read: as signed data, as a link to a library,
        // or as neither. The link id matters for the files that point to a library.
        extendfs::CDataHeader header = NoCipherHeader();
        header.fileFlags = nFlags;
        header.libraryLinkId = nLinkId;
        header.backupTime = kBackupTime;
        // Both IV fields get the same byte, and a test that expects the IV in the answer passes a
        // byte of its own to tell it from the default 0x5A.
        std::memset(header.encryptIv, nIvByte, 16);
        std::memset(header.secondIv, nIvByte, 16);
        // The signature is the last 16 bytes of the 56-byte tail. The 40 bytes of 'x' before it
        // make a read from the wrong place show up as 'x' in the answer.
        WriteFileBytes(Path("loc1/" + sLogical),
                       StoredFileOf(header, "f", std::string(40, 'x') + std::string(16, static_cast<char>(nSignatureByte))));
    }
    static std::string Generation(int64_t nFile, int64_t nGeneration)
    {
        // The ids 3 and 4 are the ones Signature() sends in its request, so a file stored at this
        // path is the one that request finds when file and generation agree.
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 3, 4, nFile, nGeneration);
        return sPath;
    }
    static std::string Library(int64_t nAccountId, int64_t nClientId, int64_t nId)
    {
        // The ids choose the library level: account and client give the client library, a client
        // of 0 the account library, and 0 for both the public library.
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nId);
        return sPath;
    }
    // Operation 0 asks for the signature of generation 1 of the file. Operation 1 reports the
    // library file nLibraryId as inconsistent, and the test of it passes file id 0.
    std::unique_ptr<GetFileSignature_Response_Msg> Signature(int nOperation, int64_t nFile, int64_t nLibraryId = 0)
    {
        GetFileSignature_Request_Msg request;
        request.m_Header.m_nField1 = nLibraryId;
        request.m_Header.m_nField2 = 3;
        request.m_Header.m_nField3 = 4;
        request.m_Header.m_nField4 = nFile;
        request.m_Header.m_nField5 = 1;
        return m_Client.Call<GetFileSignature_Response_Msg>(request, nOperation);
    }
    std::string SessionError()
    {
        // The answer on the wire carries a general error, while the session keeps the precise
        // cause. The result is the number, a space and the text, so callers cut at the first space
        // to compare the number.
        CApiError error;
        Session()->GetLastError(error);
        return std::to_string(error.m_nNumber) + " " + error.m_sText;
    }

    // Writes the partial file and returns its path.
    std::string WritePartial(const std::string& sName, const PartialFile& partial)
    {
        extendfs::CDataHeader header = NoCipherHeader(4242);
        header.streamSize = 0;
        header.version = static_cast<uint8_t>(partial.version);
        header.compressionType = 2;
        // The ACL block has no end mark of its own: this length tells where it stops and the data
        // begins, so it must equal the number of ACL bytes written below.
        header.aclLength = partial.acl.size();
        header.fileFlags = 0x400;
        // The two halves of the modify time come back in the listing as m_nHeaderWord31 and
        // m_nHeaderWord27, and their different values would expose a swap.
        header.modifyTimeHigh = 0x01D9;
        header.modifyTimeLow = 0xABCDEF;
        header.backupTime = partial.nBackupTime;
        std::memcpy(header.encryptIv, partial.iv, 16);
        std::memcpy(header.secondIv, partial.iv, 16);
        const std::string sPath = Path("loc1/tmp/" + sName + ".part");
        // The ACL block goes directly after the name and before the data, the order that HeadSize
        // counts on.
        WriteFileBytes(sPath, StoredFileOf(header, sName, Concat(partial.acl, Bytes(partial.nData, 'd'))));
        return sPath;
    }
    // A resume_files row of the session's set for the file.
    void AddRow(int64_t nFileId, const std::string& sTemp, int64_t nReceived, const PartialFile& row)
    {
        // Two hex digits for each of 16 bytes and one terminator make 33. Each snprintf writes two
        // digits and a null that the next one overwrites, and %02x keeps the leading zero, so byte
        // 1 becomes "01" and the digits stay paired for decode.
        char iv[33];
        for (int n = 0; n < 16; ++n)
            std::snprintf(iv + 2 * n, 3, "%02x", row.iv[n]);
        // Of the row argument only the backup time and the IV are used; version, ACL and data size
        // have no column here. nReceived becomes qv_size, the count of bytes the partial file must
        // hold, header and name included.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, backup_time, "
            "prot_size, qv_size, signature, storage_id, temp_name, flag, encrypt_iv) VALUES (1, 20, 7, 3, 4, " +
            std::to_string(nFileId) + ", 9, " + std::to_string(row.nBackupTime) + ", 555, " +
            std::to_string(nReceived) + ", decode('00112233445566778899aabbccddeeff', 'hex'), 1, '" + sTemp +
            "', 6, decode('" + iv + "', 'hex'))"));
    }
    // Operation 1 lists the files that can be resumed, operation 0 discards the set's partial
    // files and rows. The request itself carries no ids, since the session knows its set.
    std::unique_ptr<ResumeFiles_Response_Msg> Resume(int nOperation)
    {
        ResumeFiles_Request_Msg request;
        return m_Client.Call<ResumeFiles_Response_Msg>(request, nOperation);
    }
    // The request names the file by id alone, so it depends on an earlier Resume(1) in the same
    // session that read the file's row.
    std::unique_ptr<ResumeAclBuffer_Response_Msg> Acl(int64_t nFileId)
    {
        ResumeAclBuffer_Request_Msg request;
        request.m_Header.m_nFileId = nFileId;
        return m_Client.Call<ResumeAclBuffer_Response_Msg>(request, 0);
    }
    // The size of the header, name and ACL block of a partial file.
    static int64_t HeadSize(const std::string& sName, size_t nAcl) { return 79 + 2 * sName.size() + nAcl; }

};

TEST_F(BackupResumeTest, OnlyRowsWhosePartialFileMatchesAndHoldsTheirBytesAreListed)
{
    PartialFile good;
    good.acl = {7, 7, 7};
    const std::string sGood = WritePartial("good", good);
    // 79 + 2 * 4 for the name "good" + 3 ACL bytes + 100 data bytes = 190, which is the smallest
    // file size that still satisfies a qv_size of 190.
    const int64_t nGoodSize = HeadSize("good", 3) + 100;
    AddRow(10, sGood, nGoodSize, good);   // the file holds exactly qv_size bytes

    // Each case breaks one condition and keeps the others valid, so a missing check lets exactly
    // that file into the list.
    struct {
        const char* pszName;
        int64_t nFileId;
        int version;
        int64_t nFileTime;
        bool bOtherIv;
        int64_t nMore;      // qv_size beyond the file's size
    } const cases[] = {
        {"shorter", 11, 23, kBackupTime, false, 1},
        {"othertime", 12, 23, kBackupTime + 1, false, 0},
        {"oldversion", 13, 22, kBackupTime, false, 0},
        {"otheriv", 14, 23, kBackupTime, true, 0},
    };
    for (const auto& c : cases) {
        PartialFile file;
        file.version = c.version;
        file.nBackupTime = c.nFileTime;
        if (c.bOtherIv)
            file.iv[0] = 0xEE;
        const std::string sPath = WritePartial(c.pszName, file);
        PartialFile row;   // the row keeps the session's time and IV
        // The size is taken from the disk because the names differ in length. For "shorter" it is
        // 79 + 14 + 100 = 193, and the row then claims 194, one byte more than the file holds; the
        // other cases claim the exact size.
        const int64_t nSize = static_cast<int64_t>(std::filesystem::file_size(sPath));
        AddRow(c.nFileId, sPath, nSize + c.nMore, row);
    }
    // A row whose file does not exist is passed over and does not fail the listing.
    AddRow(15, Path("loc1/tmp/missing.part"), 10, PartialFile());
    // Another set's row is not the session's.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "temp_name) VALUES (1, 20, 8, 3, 4, 16, 9, '" + sGood + "')"));

    const auto listed = Resume(1);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    // Six rows of the set and one of set 8 are in the table, and only file 10 may come back. The
    // check is fatal because the next line takes the first item.
    ASSERT_EQ(listed->m_Items.size(), 1u);
    const ResumeFilesList& item = listed->m_Items[0];
    EXPECT_EQ(item.m_nAppId, 3);
    EXPECT_EQ(item.m_nDirId, 4);
    EXPECT_EQ(item.m_nFileId, 10);
    EXPECT_EQ(item.m_nGenId, 9);
    // 4242 is the value WritePartial gave to NoCipherHeader, so this field comes from the file's
    // header and not from the row.
    EXPECT_EQ(item.m_dHeaderSize, 4242.0);
    EXPECT_EQ(item.m_nHeaderWord31, 0x01D9);
    EXPECT_EQ(item.m_nHeaderWord27, 0xABCDEF);
    // The explicit length of 16 is needed because the signature begins with a zero byte, at which
    // a string comparison would stop.
    EXPECT_EQ(0, std::memcmp(item.m_Signature, "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    EXPECT_EQ(item.m_dProtSize, 555.0);
    // The row's qv_size is reported, which here equals the file's size.
    EXPECT_EQ(item.m_dQvSize, static_cast<double>(nGoodSize));
    EXPECT_EQ(item.m_nStorageId, 1);
    EXPECT_EQ(item.m_sFileName, "good");
    EXPECT_EQ(item.m_nEncryption, 1);
    EXPECT_EQ(item.m_nCompression, 2);
    EXPECT_EQ(item.m_nFileFlags, 0x400);
    EXPECT_EQ(item.m_nAclLength, 3);
    EXPECT_EQ(item.m_nFlag, 6);
    EXPECT_EQ(0, std::memcmp(item.m_EncryptIv, good.iv, 16));

    // A row left out of the list still names its file for the ACL request;
    // a file without ACL data answers one empty chunk.
    const auto left = Acl(11);
    EXPECT_EQ(left->m_Error.m_nNumber, 0) << left->m_Error.m_sText;
    ASSERT_EQ(left->m_Items.size(), 1u);
    EXPECT_EQ(left->m_Items[0].m_nDataLength, 0);
    // Nothing is removed by a listing.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM resume_files"), "7\n");
}

TEST_F(BackupResumeTest, TheAclBlockComesInPiecesOfTheBlockSize)
{
    // Before any listing the session knows no file.
    const auto early = Acl(10);
    // The request is answered with an error and no items, although the session is running: ids
    // become known through a listing.
    EXPECT_EQ(early->m_Error.m_nNumber, CTranslatedLocalizedString("QVERR_RESUME_FILE_NOEXIST").m_nNumber);
    EXPECT_TRUE(early->m_Items.empty());

    PartialFile file;
    // One byte more than two full blocks forces three chunks, the last of them a single byte.
    file.acl.resize(2 * kMaxFileBlock + 1);
    // The values step by 7 and wrap at 256, so 252 at index 36 is followed by 3 at index 37.
    // Neighbouring bytes differ, which lets the comparison of the joined chunks notice a shifted
    // byte.
    for (size_t n = 0; n < file.acl.size(); ++n)
        file.acl[n] = static_cast<unsigned char>(n * 7);
    // The row accounts for 10 bytes while the file is far larger. Such a file is still listed,
    // since it must hold at least the row's bytes and not exactly that many.
    AddRow(10, WritePartial("big", file), 10, file);
    PartialFile oneBlock;
    oneBlock.acl.assign(kMaxFileBlock, 5);
    AddRow(12, WritePartial("one", oneBlock), 10, oneBlock);
    // This listing has to come before the ACL requests, as it makes files 10 and 12 known to the
    // session.
    ASSERT_EQ(Resume(1)->m_Items.size(), 2u);
    // A block of exactly one chunk's size is one item.
    const auto single = Acl(12);
    ASSERT_EQ(single->m_Items.size(), 1u) << single->m_Error.m_sText;
    // A full last block must not be followed by an empty chunk; the empty one is for a file that
    // has no ACL data at all.
    EXPECT_EQ(single->m_Items[0].m_nDataLength, kMaxFileBlock);

    const auto acl = Acl(10);
    ASSERT_EQ(acl->m_Error.m_nNumber, 0) << acl->m_Error.m_sText;
    ASSERT_EQ(acl->m_Items.size(), 3u);
    std::vector<unsigned char> joined;
    // Only the first m_nDataLength bytes of a chunk belong to the block, so the last chunk adds
    // one byte.
    for (const ResumeAclBufferList& chunk : acl->m_Items)
        joined.insert(joined.end(), chunk.m_Data, chunk.m_Data + chunk.m_nDataLength);
    EXPECT_EQ(acl->m_Items[0].m_nDataLength, kMaxFileBlock);
    EXPECT_EQ(acl->m_Items[1].m_nDataLength, kMaxFileBlock);
    EXPECT_EQ(acl->m_Items[2].m_nDataLength, 1);
    EXPECT_EQ(joined, file.acl);

    // A file id no listing read, and a listed file gone since.
    EXPECT_EQ(Acl(99)->m_Error.m_nNumber, CTranslatedLocalizedString("QVERR_RESUME_FILE_NOEXIST").m_nNumber);
    // The id stays known from the listing, but the block is read from the file when it is asked
    // for, so the answer is an error without items. Which error it is depends on the failed read,
    // hence the check for any number but 0.
    std::filesystem::remove(Path("loc1/tmp/big.part"));
    const auto gone = Acl(10);
    EXPECT_NE(gone->m_Error.m_nNumber, 0);
    EXPECT_TRUE(gone->m_Items.empty());
}

TEST_F(BackupResumeTest, DiscardDeletesTheSetsPartialFilesAndRows)
{
    PartialFile file;
    const std::string sFirst = WritePartial("first", file);
    const std::string sSecond = WritePartial("second", file);
    AddRow(10, sFirst, 10, file);
    AddRow(11, sSecond, 10, file);
    AddRow(12, Path("loc1/tmp/never-written.part"), 10, file);   // a missing file is no failure
    // A row of set 8 shows that the discard is limited to the session's own set.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "temp_name) VALUES (1, 20, 8, 3, 4, 16, 9, 'other')"));

    const auto discarded = Resume(0);
    EXPECT_EQ(discarded->m_Error.m_nNumber, 0) << discarded->m_Error.m_sText;
    EXPECT_TRUE(discarded->m_Items.empty());
    EXPECT_FALSE(std::filesystem::exists(sFirst));
    EXPECT_FALSE(std::filesystem::exists(sSecond));
    // The rows of files 10, 11 and 12 are gone, including the one whose file was never written.
    EXPECT_EQ(m_Db.Query("SELECT req_id FROM resume_files"), "8\n");
    EXPECT_TRUE(Resume(1)->m_Items.empty());
}

// The wire carries the database's number and text (the receiver sets its
// own type word).
TEST_F(BackupResumeTest, AFailingStatementAnswersTheDatabaseError)
{
    // Renaming the table makes the session's statements fail while its database connection keeps
    // working.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE resume_files RENAME TO resume_files_away"));
    for (int nOperation : {0, 1}) {
        SCOPED_TRACE(nOperation);
        const auto answer = Resume(nOperation);
        EXPECT_NE(answer->m_Error.m_nNumber, 0);
        // The database's message names the missing table, which shows that its text reaches the
        // client and is not replaced by a general one.
        EXPECT_NE(answer->m_Error.m_sText.find("resume_files"), std::string::npos) << answer->m_Error.m_sText;
        EXPECT_TRUE(answer->m_Items.empty());
    }
}

TEST_F(BackupResumeTest, ASignedGenerationGivesItsLastBytesKindAndIv)
{
    const struct {
        // The expected kinds follow from two bits: with 0x1000 set the kind is 0 whatever the
        // lowest bit says; without it, the lowest bit chooses between 1 and 2.
        uint64_t nFlags;
        int32_t nKind;
    } cases[] = {{0x2000, 1}, {0x3000, 0}, {0x2001, 2}, {0x3001, 0}};
    // The file id doubles as the signature byte, so files 10 to 13 each carry a different
    // signature and an answer taken from another file is noticed.
    int64_t nFile = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nFlags);
        PutStored(Generation(nFile, 1), c.nFlags, 0, static_cast<unsigned char>(nFile), 0x21);
        const auto answer = Signature(0, nFile);
        ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
        EXPECT_EQ(answer->m_Header.m_nField2, c.nKind);
        EXPECT_EQ(std::string(answer->m_Header.m_Field1, 16), std::string(16, static_cast<char>(nFile)));
        EXPECT_EQ(std::string(answer->m_Header.m_Field5, 16), std::string(16, '\x21'));
        // No library is involved, so the link id and the library signature in m_Field3 stay zero.
        EXPECT_EQ(answer->m_Header.m_nField4, 0);
        EXPECT_EQ(std::string(answer->m_Header.m_Field3, 16), std::string(16, '\0'));
        ++nFile;
    }
}

TEST_F(BackupResumeTest, AnUnsignedOrMissingGenerationFailsAndTheSessionKeepsTheCause)
{
    // The flags 0x400 lack the 0x2000 bit that each signed file in these tests carries.
    PutStored(Generation(10, 1), 0x400, 0, 1);
    const auto unsigned_ = Signature(0, 10);
    EXPECT_EQ(std::to_string(unsigned_->m_Error.m_nNumber), KeyNumberText("QVERR_FAILED_READ_SIGNATURE"));
    // The cause is read right after its answer, before the next request can record another one. It
    // names the file by its logical path.
    const std::string sCause = SessionError();
    EXPECT_EQ(sCause.substr(0, sCause.find(' ')), KeyNumberText("QVERR_NO_SIGNATURE"));
    EXPECT_NE(sCause.find(Generation(10, 1)), std::string::npos) << sCause;

    // File 11 was never stored, and the request after it carries file id 0. Both get the same
    // general error as the unsigned file.
    const auto missing = Signature(0, 11);
    EXPECT_EQ(std::to_string(missing->m_Error.m_nNumber), KeyNumberText("QVERR_FAILED_READ_SIGNATURE"));
    const auto noIds = Signature(0, 0);
    EXPECT_EQ(std::to_string(noIds->m_Error.m_nNumber), KeyNumberText("QVERR_FAILED_READ_SIGNATURE"));
}

TEST_F(BackupResumeTest, ALibraryChainIsFollowedUpwardsOnly)
{
    // The public_files row below spells this id as 55, and its full_sig is what the answer must
    // return in m_Field3.
    constexpr int64_t kLink = 55;
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, full_sig) VALUES "
                          "(55, decode('a0a1a2a3a4a5a6a7a8a9aaabacadaeaf', 'hex'))"));
    // client library -> account library -> public library, which holds the data
    PutStored(Generation(10, 1), 0x40000, kLink, 0);
    // The flag names the level to go to next: 0x40000 the client library, 0x80000 the account
    // library, 0x20000 the public one. The link id stays 55 along the chain.
    PutStored(Library(kAccount, kClient, kLink), 0x80000, kLink, 0);
    PutStored(Library(kAccount, 0, kLink), 0x20000, kLink, 0);
    // This file has the 0x2000 bit and no link, so the chain ends here. Its bytes 0xC4 and 0x33
    // differ from the 0 and 0x5A of the files before it, so the checks below prove that signature
    // and IV come from the end of the chain.
    PutStored(Library(0, 0, kLink), 0x2000, 0, 0xC4, 0x33);
    const auto chain = Signature(0, 10);
    ASSERT_EQ(chain->m_Error.m_nNumber, 0) << chain->m_Error.m_sText;
    EXPECT_EQ(chain->m_Header.m_nField4, kLink);
    EXPECT_EQ(std::string(chain->m_Header.m_Field3, 16), "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf");
    EXPECT_EQ(std::string(chain->m_Header.m_Field1, 16), std::string(16, '\xC4'));
    EXPECT_EQ(std::string(chain->m_Header.m_Field5, 16), std::string(16, '\x33'));
    EXPECT_EQ(chain->m_Header.m_nField2, 1);

    // A link back down (account library -> client library), and bits of two
    // levels at once.
    const struct {
        uint64_t nFirst;
        uint64_t nSecond;
        // The cause the session must keep. The second case is an account library file that links
        // to the account library again, and 0xC0000 is 0x80000 and 0x40000 together.
        const char* pszKey;
    } broken[] = {{0x80000, 0x40000, "QVERR_RECURSIVE_LIB_LINK"},
                  {0x80000, 0x80000, "QVERR_RECURSIVE_LIB_LINK"},
                  {0xC0000, 0, "QVERR_CONFLICTING_LIBRARY_TYPES"}};
    // File and link ids rise together, 11 with 66, 12 with 67 and 13 with 68, so no case meets the
    // files of another.
    int64_t nFile = 11;
    for (const auto& c : broken) {
        SCOPED_TRACE(c.pszKey);
        PutStored(Generation(nFile, 1), c.nFirst, kLink + nFile, 0);
        // The 0x2000 bit is added so that the library file counts as signed, and the failure must
        // come from its link bits or from those of the generation.
        PutStored(Library(kAccount, 0, kLink + nFile), c.nSecond | 0x2000, kLink + nFile, 0);
        // The client library holds a valid signed file, so a search that followed the link
        // downwards would succeed and the test would fail.
        PutStored(Library(kAccount, kClient, kLink + nFile), 0x2000, 0, 0);
        const auto answer = Signature(0, nFile);
        EXPECT_EQ(std::to_string(answer->m_Error.m_nNumber), KeyNumberText("QVERR_FAILED_READ_SIGNATURE"));
        const std::string sCause = SessionError();
        EXPECT_EQ(sCause.substr(0, sCause.find(' ')), KeyNumberText(c.pszKey)) << sCause;
        ++nFile;
    }
}

TEST_F(BackupResumeTest, AReportedLibraryFileIsInvalidatedOnlyWhenTheClientLinksToIt)
{
    // Both library files start alike, with status 1 and date 7, so that a change to either shows
    // in the final query.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, status, pub_date) VALUES (55, 1, 7), (56, 1, 7)"));
    // Library file 55 is linked by box 20, the session's client, and 56 by box 21, another client
    // of the same account.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, "
                          "gen_id) VALUES (55, 1, 20, 7, 3, 4, 10, 1), (56, 1, 21, 7, 3, 4, 10, 1)"));
    // The client gets the same answer for both reports, and the session records the same error;
    // whether the file was really invalidated shows only in the database.
    for (int64_t nLibrary : {55, 56}) {
        const auto answer = Signature(1, 0, nLibrary);
        EXPECT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
        const std::string sRecorded = SessionError();
        EXPECT_EQ(sRecorded.substr(0, sRecorded.find(' ')), KeyNumberText("QVERR_INVALIDATED_INCONSISTENT_LIBRARY_FILE"));
    }
    // A query gives its columns separated by a bar and ends each row with a newline. File 55 went
    // to status 0 with a newer date, while 56 kept status 1 and date 7.
    EXPECT_EQ(m_Db.Query("SELECT pub_id, status, pub_date > 7 FROM public_files ORDER BY pub_id"),
              "55|0|t\n56|1|f\n");
}

} // namespace backupresume_pg
