// The operator's file downloads against the real server program: stored
// files written into the server's location as the test backup client codes
// them (a plain file over several pieces, a file behind a client library
// link, a delta chain's generation), requested with wrong and right keys,
// polled until ready, read in pieces of 512 KiB and compared with their
// source; the restore_reason row of a close, a close whose row cannot be
// written keeping the download's figures, another operator seeing nothing,
// the stream list of a hand-built file; and RestoreReason's filters,
// orders and counts over rows of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/backupclient/codedset.h"
#include "common/bytes.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/filerestoremessages.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "ombrixapi/records/restorereasonrecords.h"

namespace operfilerestore_pg {
namespace {

namespace fs = std::filesystem;
using namespace backupclient;

// Drives an operator's download from request to close and compares the bytes and the database rows
// with what the tests wrote. One set of keys ties the steps together: m_Keys codes the files,
// fills the cookies that MakeRows inserts and is sent with the requests. A file must be requested
// and polled until ready before operation 0 opens it, operation 2 reads at an offset and operation
// 1 closes it into a restore_reason row. The stream list works on a file made ready the same way.
// The last test needs no files and queries restore_reason rows it inserts itself.
constexpr int64_t kAccount = 13;
constexpr int64_t kClient = 23;
// This set has a qvset_size row and kOtherSet has none, which decides whether a close can fill in
// the size totals.
constexpr int64_t kSet = 1;        // "C:\data", with its sizes
constexpr int64_t kOtherSet = 2;   // "plainname", without sizes
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 4;
// Used twice for the linked file, in the path of the library file and inside the link stub; the
// two must agree or the link leads nowhere.
constexpr int64_t kLibraryId = 5;
// The largest piece a read may return. The plain test file is two pieces and 70001 bytes long, so
// its last read is a short one.
constexpr int32_t kPiece = 524288;

using Key7 = std::array<int64_t, 7>;

// Fixed keys without overflow: the client bytes run from 0x31 up to 0x8E, the account bytes from
// 0xC5 down to 0x2A. They differ at each position, so mixing up the two keys cannot go unnoticed.
SClientKeys TestKeys()
{
    SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x31 + 3 * i);
        keys.account[i] = static_cast<unsigned char>(0xC5 - 5 * i);
    }
    return keys;
}

// The cookie of type 8 in its current form: the key enciphered by itself
// (AES-256-CBC, zero IV), the first 16 bytes.
std::string CookieHex(const std::array<unsigned char, 32>& key)
{
    unsigned char iv[16] = {};
    unsigned char out[48] = {};
    int nOut = 0;
    EVP_CIPHER_CTX* pContext = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(pContext, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    // The key is exactly two cipher blocks, so no padding is needed and EncryptUpdate alone yields
    // the full output.
    EVP_CIPHER_CTX_set_padding(pContext, 0);
    EVP_EncryptUpdate(pContext, out, &nOut, key.data(), 32);
    EVP_CIPHER_CTX_free(pContext);
    // The first block is enough to notice a wrong key, since the whole key takes part in
    // enciphering it. It becomes 32 hex digits for the SQL decode call.
    return ToHex(out, 16);
}

// Overwrites four bytes in place and does not grow the vector, so the caller must have made room
// up to nAt + 4. The value 0x40000 is written as 00 00 04 00.
void PutLe32(Bytes& bytes, size_t nAt, uint32_t nValue)
{
    for (size_t n = 0; n < 4; ++n)
        bytes[nAt + n] = static_cast<unsigned char>((nValue >> (8 * n)) & 0xFF);
}

// Appends its eight bytes, unlike PutLe32, which writes into existing ones.
void PutLe64(Bytes& bytes, uint64_t nValue)
{
    for (size_t n = 0; n < 8; ++n)
        bytes.push_back(static_cast<unsigned char>((nValue >> (8 * n)) & 0xFF));
}

// One stream record: 20-byte head, UTF-16 name (ASCII here), data.
void AppendStream(Bytes& out, uint32_t nId, uint32_t nAttributes, const std::string& sName, const Bytes& data)
{
    for (uint32_t v : {nId, nAttributes}) {
        // Room is added first because PutLe32 only overwrites; the value then goes into the last
        // four bytes.
        out.resize(out.size() + 4);
        PutLe32(out, out.size() - 4, v);
    }
    PutLe64(out, data.size());
    out.resize(out.size() + 4);
    // The name length counts bytes, two per character, so ":alt" gives 8.
    PutLe32(out, out.size() - 4, static_cast<uint32_t>(sName.size() * 2));
    for (char c : sName) {
        out.push_back(static_cast<unsigned char>(c));
        // The zero high byte turns an ASCII character into little-endian UTF-16; other characters
        // would come out wrong.
        out.push_back(0);
    }
    out.insert(out.end(), data.begin(), data.end());
}

// Holds the keys and codecs for coding files, and wraps the three messages involved: request,
// download and stream list. A Key7 names a stored generation throughout.
class OperFileRestorePg : public COperatorServerTest {
protected:
    OperFileRestorePg() : m_Keys(TestKeys()) {}

    // Trailing line ends and slashes are removed because callers join the result with "/" and a
    // relative path.
    std::string ServerRoot()
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }
    // Serves both the server's tree and the two files that SameAsSource compares. An existing file
    // is replaced, so repeated comparisons do not see older content.
    static void WriteBytes(const std::string& sPath, const Bytes& bytes)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sPath;
    }
    // Leaves code, cipher and signature at the recipe's defaults and codes with m_Keys, the keys
    // whose cookies are in the database.
    Bytes Coded(const Bytes& plain)
    {
        SCodedFileRecipe recipe;
        recipe.plain = plain;
        Bytes out;
        std::string sWhy;
        EXPECT_TRUE(CodedStoredFile(m_Codecs, m_Keys, recipe, out, sWhy)) << sWhy;
        return out;
    }
    // A library link: a file without data whose flags name the kind and
    // whose header names the library file.
    Bytes LinkStub(uint32_t nFlags, uint32_t nLibraryId)
    {
        SCodedFileRecipe empty;
        empty.nCode = kCodeNone;
        empty.nCipher = 1;
        empty.eSignature = ESignature::None;
        Bytes bytes;
        std::string sWhy;
        EXPECT_TRUE(CodedStoredFile(m_Codecs, m_Keys, empty, bytes, sWhy)) << sWhy;
        // The coder is not asked for a link, so the flags at offset 11 and the library id at
        // offset 55 are patched in afterwards. The header keeps its length, and no signature was
        // requested that the patch could contradict.
        PutLe32(bytes, 11, nFlags);
        PutLe32(bytes, 55, nLibraryId);
        return bytes;
    }
    void StoreGeneration(const std::string& sRoot, const Key7& key, const Bytes& bytes)
    {
        std::string sPath;
        // The seven numbers are account, client, set, app, directory, file and generation, in that
        // order.
        g_sPathManager.GetSetPath(sPath, key[0], key[1], key[2], key[3], key[4], key[5], key[6]);
        WriteBytes(sRoot + "/" + sPath, bytes);
    }
    // Inserts what the server needs to know about the account and client: the cookies for checking
    // the keys, the two sets, and sizes for set 1 alone. The account number 'A13' joins the client
    // to its customer. The figures 17, 1000 and 2000 come back in the rows written by a close.
    void MakeRows()
    {
        Query("INSERT INTO customer (account_id, account_num, company_name, enc_cookie) VALUES (13, 'A13', 'Acme', "
              "decode('" + CookieHex(m_Keys.account) + "', 'hex'))");
        Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum, enc_cookie) VALUES (23, 'A13', 'QV23', decode('" +
              CookieHex(m_Keys.client) + "', 'hex'))");
        Query("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, files) VALUES "
              "(23, 1, 'C:\\data', 3, 0), (23, 2, 'plainname', 4, 17)");
        Query("INSERT INTO qvset_size (box_id, req_id, prot_size, native_size) VALUES (23, 1, 1000, 2000)");
    }

    // RestoreFileRequest with the keys; the answer.
    static RestoreFileRequest_Response_Msg Ask(COperatorConsole& console, const Key7& key,
                                               const std::array<unsigned char, 32>& client,
                                               const std::array<unsigned char, 32>& account)
    {
        RestoreFileRequest_Request_Msg request;
        RestoreFileRequestReq& h = request.m_Header;
        h.m_nAccountId = key[0];
        h.m_nBoxId = key[1];
        h.m_nReqId = key[2];
        h.m_nBckApplId = key[3];
        h.m_nDirId = key[4];
        h.m_nFileId = key[5];
        h.m_nGenId = key[6];
        h.m_nPrivEncType = 8;
        h.m_nPrivEncKeyLength = 32;
        // Copies as many bytes as the length field above announces; both arrays are 32 bytes long.
        std::memcpy(h.m_PrivEncKey, client.data(), 32);
        h.m_nAccEncType = 8;
        h.m_nAccEncKeyLength = 32;
        std::memcpy(h.m_AccEncKey, account.data(), 32);
        // This reason belongs to the request. The restore_reason row is expected to carry the
        // reason given at the close instead, 6 in the first close below.
        h.m_nReason = 4;
        RestoreFileRequest_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
    // One wrapper for the three download operations: 0 opens, 2 reads at dOffset, 1 closes. The
    // offset matters for reads, the reason and type for the close.
    static RestoreFileDownload_Response_Msg Download(COperatorConsole& console, const Key7& key, int nOperation,
                                                     double dOffset = 0, int64_t nReason = 0, int64_t nType = 0)
    {
        RestoreFileDownload_Request_Msg request;
        RestoreFileDownloadReq& h = request.m_Header;
        h.m_nAccountId = key[0];
        h.m_nBoxId = key[1];
        h.m_nReqId = key[2];
        h.m_nBckApplId = key[3];
        h.m_nDirId = key[4];
        h.m_nFileId = key[5];
        h.m_nGenId = key[6];
        h.m_dOffset = dOffset;
        h.m_nReason = nReason;
        h.m_nRestoreType = nType;
        auto pResponse = std::make_unique<RestoreFileDownload_Response_Msg>();
        console.Call(request, *pResponse, nOperation);
        return *pResponse;
    }
    // Works without an open download, but the file must have been requested and be ready for the
    // same operator.
    static ParseStreamInfo_Response_Msg Streams(COperatorConsole& console, const Key7& key)
    {
        ParseStreamInfo_Request_Msg request;
        ParseStreamInfoReq& h = request.m_Header;
        h.m_lAccountID = key[0];
        h.m_lBoxID = key[1];
        h.m_lReqID = key[2];
        h.m_lAppID = key[3];
        h.m_lDirID = key[4];
        h.m_lFileID = key[5];
        h.m_lGenID = key[6];
        ParseStreamInfo_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
    // Requests the file and polls until it is ready.
    void WaitReady(COperatorConsole& console, const Key7& key)
    {
        int64_t nState = 0;
        // Polling means sending the same request again, keys included, until the state says ready.
        ASSERT_TRUE(WaitUntil([&] {
            const RestoreFileRequest_Response_Msg answer = Ask(console, key, m_Keys.client, m_Keys.account);
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            nState = answer.m_Header.m_nState;
            // An error ends the wait at once, so a refused request fails quickly instead of using
            // up the deadline.
            return nState == kRestoreFileReady || answer.m_Error.m_nNumber != 0;
        }, kServerDeadline));
        ASSERT_EQ(nState, kRestoreFileReady);
    }
    // The whole file read in pieces; every piece at most 512 KiB.
    Bytes ReadWhole(COperatorConsole& console, const Key7& key)
    {
        const RestoreFileDownload_Response_Msg opened = Download(console, key, 0);
        EXPECT_EQ(opened.m_Error.m_nNumber, 0) << opened.m_Error.m_sText;
        Bytes whole;
        // The size announced at opening sets the end. For the plain file of 1118577 bytes the
        // offsets are 0, 524288 and 1048576.
        while (static_cast<double>(whole.size()) < opened.m_Header.m_dFileSize) {
            const RestoreFileDownload_Response_Msg piece =
                Download(console, key, 2, static_cast<double>(whole.size()));
            EXPECT_EQ(piece.m_Error.m_nNumber, 0) << piece.m_Error.m_sText;
            EXPECT_LE(piece.m_Header.m_nDataLength, kPiece);
            // Without this stop, an empty or failed piece would leave the offset where it is and
            // the loop would run forever.
            if (piece.m_Header.m_nDataLength <= 0)
                break;
            whole.insert(whole.end(), piece.m_Header.m_Data, piece.m_Header.m_Data + piece.m_Header.m_nDataLength);
        }
        return whole;
    }
    // The two files are equal as cmp sees them.
    bool SameAsSource(const Bytes& read, const Bytes& source)
    {
        WriteBytes(Path("read.bin"), read);
        WriteBytes(Path("source.bin"), source);
        // cmp -s prints nothing and exits with 0 only when the files are identical; a missing file
        // counts as different.
        return std::system(("cmp -s " + Path("read.bin") + " " + Path("source.bin")).c_str()) == 0;
    }

    // Shared by coding, the cookies and the requests; a test that wants a refusal alters a copy.
    SClientKeys m_Keys;
    CClientCompressors m_Codecs;
};

} // namespace

TEST_F(OperFileRestorePg, FilesAreRequestedPolledReadInPiecesAndClosedIntoRestoreReasonRows)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Has to come before the first request, which is checked against the cookies inserted here.
    MakeRows();
    const std::string sRoot = ServerRoot();
    ASSERT_FALSE(sRoot.empty());

    // A plain file over three pieces; one behind a client library link; a
    // delta chain's third generation.
    const Bytes plain = SeededBytes(kPiece * 2 + 70001, 5);
    const Key7 plainKey{kAccount, kClient, kSet, kApp, kDir, 1, 1};
    StoreGeneration(sRoot, plainKey, Coded(plain));
    const Bytes library = Pattern(90000, 4);
    std::string sLibrary;
    // A library file has a path of its own, made from account, client and library id, and is coded
    // like an ordinary file.
    g_sPathManager.GetIdDirName(sLibrary, kAccount, kClient, kLibraryId);
    WriteBytes(sRoot + "/" + sLibrary, Coded(library));
    const Key7 linkKey{kAccount, kClient, kOtherSet, kApp, kDir, 2, 1};
    // Flag 0x40000 marks a link to a library file of the client. The generation holds no data, so
    // the download must deliver the library file's content.
    StoreGeneration(sRoot, linkKey, LinkStub(0x40000, kLibraryId));
    deltachain::SSetOptions options;
    options.ids = {kAccount, kClient, kOtherSet, kApp, kDir};
    options.files = 1;
    options.generations = 3;
    options.size = 150000;
    options.blockSize = 32768;
    // The one file of the set gets id 30, which deltaKey below has to repeat together with
    // generation 3.
    options.firstFileId = 30;
    deltachain::SStoredSet chain = deltachain::BuildSet(options);
    SCodedChainRecipe recipe;
    recipe.codes = {2};
    std::string sWhy;
    // The chain's files are coded after building and before writing, so the server finds deltas in
    // the client's stored form.
    ASSERT_TRUE(CodeSet(m_Codecs, m_Keys, recipe, chain, sWhy)) << sWhy;
    ASSERT_TRUE(deltachain::WriteSet(chain, g_sPathManager, sRoot, sWhy)) << sWhy;
    const Key7 deltaKey{kAccount, kClient, kOtherSet, kApp, kDir, 30, 3};
    // Makes sure the expected content of generation 3 exists before at(3) is used as its source.
    ASSERT_EQ(chain.files.front().listed.count(3), 1u);

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    // Wrong keys register nothing.
    std::array<unsigned char, 32> wrong = m_Keys.client;
    // One flipped bit is enough: the cookie depends on the whole key.
    wrong[7] ^= 0x10;
    // The wrong key is sent first in the client's place and then in the account's, with the other
    // one right, so each comparison is proven by its own error.
    EXPECT_EQ(Ask(data, plainKey, wrong, m_Keys.account).m_Error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC"));
    EXPECT_EQ(Ask(data, plainKey, m_Keys.client, wrong).m_Error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_ACC_ENC"));
    // Opening finds nothing, which shows that the refused requests left no entry behind.
    EXPECT_EQ(Download(data, plainKey, 0).m_Error.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));

    struct Case {
        const char* pszWhat;
        Key7 key;
        // Points into plain, library and chain, which live until the end of the test.
        const Bytes* pSource;
    } cases[] = {
        {"plain", plainKey, &plain},
        {"library link", linkKey, &library},
        {"delta generation", deltaKey, &chain.files.front().listed.at(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The downloads are not closed in this loop; later steps close each of them under its own
        // conditions.
        WaitReady(data, c.key);
        ASSERT_FALSE(HasFatalFailure());
        const Bytes read = ReadWhole(data, c.key);
        EXPECT_EQ(read.size(), c.pSource->size());
        EXPECT_TRUE(SameAsSource(read, *c.pSource));
    }
    // WaitReady may ask many times, but the log must show one event per file: three lines, not one
    // per poll.
    EXPECT_TRUE(WaitUntil([&] { return EventsOf("QVERR_OPER_FILE_RESTORE_REQUESTED") == "dataop|\ndataop|\ndataop|\n"; },
                          kServerDeadline))
        << EventsOf("QVERR_OPER_FILE_RESTORE_REQUESTED");

    // Another operator (with the same rights) reaches none of it, not even
    // with the right keys.
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const int64_t nNotFound = KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
    EXPECT_EQ(Ask(root, plainKey, m_Keys.client, m_Keys.account).m_Error.m_nNumber, nNotFound);
    // The close is tried as well; the row count of 0 below shows that it wrote nothing for a
    // download of another operator.
    for (int nOperation : {0, 2, 1}) {
        const RestoreFileDownload_Response_Msg answer = Download(root, plainKey, nOperation);
        EXPECT_EQ(answer.m_Error.m_nNumber, nNotFound) << nOperation;
        EXPECT_EQ(answer.m_Header.m_nDataLength, 0);
    }
    EXPECT_EQ(Streams(root, plainKey).m_Error.m_nNumber, nNotFound);
    EXPECT_EQ(QueryText("SELECT count(*) FROM restore_reason"), "0");

    // A negative offset counts one error; the close writes the row.
    EXPECT_EQ(Download(data, plainKey, 2, -1).m_Error.m_nNumber, KeyNumber("QVERR_INVALID_ARG"));
    const RestoreFileDownload_Response_Msg closed = Download(data, plainKey, 1, 0, 6, 3);
    EXPECT_EQ(closed.m_Error.m_nNumber, 0) << closed.m_Error.m_sText;
    // Totals come from the set and results from the download: psize_tot is the 1000 of qvset_size,
    // psize_res the bytes of the file read. The set name gains two leading backslashes, and the
    // share is the part before its own backslash, "C:".
    EXPECT_EQ(QueryText("SELECT box_id, req_id, act_id, type, req_name, share, restore_type, license_type, reason, "
                        "pnum_tot, pnum_res, psize_tot, psize_res, nsize_tot, nsize_res = psize_res, status, errors, "
                        "warnings, flags, tstart > 0, tfinish >= tstart FROM restore_reason"),
              "23|1|0|3|\\\\C:\\data|C:|3|1|6|1|1|1000|" + std::to_string(plain.size()) + "|2000|t|2|1|0|0|t|t");
    // The other set: no sizes, a name without a backslash, its file count.
    const RestoreFileDownload_Response_Msg other = Download(data, linkKey, 1, 0, 2, 1);
    EXPECT_EQ(other.m_Error.m_nNumber, 0) << other.m_Error.m_sText;
    // Without a backslash the whole name is the share. With no qvset_size row the size totals are
    // 0, and the file total is the 17 from backup_sets.
    EXPECT_EQ(QueryText("SELECT req_name, share, type, pnum_tot, psize_tot, nsize_tot, nsize_res, errors FROM "
                        "restore_reason WHERE req_id = 2"),
              "\\\\plainname|plainname|4|17|0|0|0|0");

    // A row that cannot be written keeps the download's start and errors
    // for the next close.
    Query("DELETE FROM restore_reason");
    EXPECT_EQ(Download(data, deltaKey, 2, -5).m_Error.m_nNumber, KeyNumber("QVERR_INVALID_ARG"));
    // Lets the database itself reject one chosen reason, so the failure happens in the real insert
    // while other reasons still work.
    Query("ALTER TABLE restore_reason ADD CONSTRAINT no_reason_666 CHECK (reason <> 666)");
    const RestoreFileDownload_Response_Msg refused = Download(data, deltaKey, 1, 0, 666, 1);
    EXPECT_EQ(refused.m_Error.m_nType, 0x304) << refused.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT count(*) FROM restore_reason"), "0");
    EXPECT_EQ(Download(data, deltaKey, 1, 0, 7, 1).m_Error.m_nNumber, 0);
    // The error counted before the refused close is still there, and so is the start time.
    EXPECT_EQ(QueryText("SELECT reason, errors, tstart > 0 FROM restore_reason"), "7|1|t");
    // That close reset them: the next one counts afresh.
    EXPECT_EQ(Download(data, deltaKey, 1, 0, 8, 1).m_Error.m_nNumber, 0);
    // Closing again succeeds although nothing was read in between; both figures are back at 0.
    EXPECT_EQ(QueryText("SELECT errors, tstart FROM restore_reason WHERE reason = 8"), "0|0");

    // An operator without the data role.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    EXPECT_EQ(Download(viewer, plainKey, 0).m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Streams(viewer, plainKey).m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
}

TEST_F(OperFileRestorePg, AHandBuiltStreamFileListsItsRecordsInOrder)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    MakeRows();
    const std::string sRoot = ServerRoot();
    Bytes contents;
    // The offsets expected below follow from these sizes. The first data starts behind a 20-byte
    // head and ends at 30. The second starts at 30 + 20 + 8 = 58, behind its name, and ends at 63.
    // The third has a head alone, so its data offset is 63 + 20 = 83.
    AppendStream(contents, 1, 0, "", Pattern(10, 1));
    AppendStream(contents, 4, 8, ":alt", Pattern(5, 2));
    // Covers an id with the highest bit set and a record without data at the very end of the file.
    AppendStream(contents, 0x80000001u, 0, "", {});
    const Key7 key{kAccount, kClient, kSet, kApp, kDir, 9, 1};
    StoreGeneration(sRoot, key, Coded(contents));

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    // The file is stored but not yet requested, so there is nothing for this operator to inspect.
    EXPECT_EQ(Streams(data, key).m_Error.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    WaitReady(data, key);
    ASSERT_FALSE(HasFatalFailure());
    // Listed without an open download, and again while one is open.
    ParseStreamInfo_Response_Msg listed = Streams(data, key);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    // Opens the download so that the second listing runs beside it, and the full read at the end
    // can show that the two do not disturb each other.
    ASSERT_EQ(Download(data, key, 0).m_Error.m_nNumber, 0);
    listed = Streams(data, key);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    struct Expected {
        int64_t nId;
        int64_t nAttributes;
        double dOffset;
        double dSize;
        const char* pszName;
    } expected[] = {{1, 0, 20, 10, ""}, {4, 8, 58, 5, ":alt"}, {static_cast<int32_t>(0x80000001u), 0, 83, 0, ""}};
    // The loop indexes both lists, so their lengths must match first. The id 0x80000001 is
    // expected as a signed 32-bit number, -2147483647.
    ASSERT_EQ(listed.m_Items.size(), std::size(expected));
    for (size_t n = 0; n < std::size(expected); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(listed.m_Items[n].m_lStreamID, expected[n].nId);
        EXPECT_EQ(listed.m_Items[n].m_lStreamAttributes, expected[n].nAttributes);
        EXPECT_EQ(listed.m_Items[n].m_dDataOffset, expected[n].dOffset);
        EXPECT_EQ(listed.m_Items[n].m_dDataSize, expected[n].dSize);
        EXPECT_EQ(listed.m_Items[n].m_sStreamName, expected[n].pszName);
    }
    // The listings left the download readable.
    EXPECT_TRUE(SameAsSource(ReadWhole(data, key), contents));
}

TEST_F(OperFileRestorePg, RestoreReasonFiltersOrdersAndCounts)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The company names sort against the account ids, Alpha being account 2, so an order by
    // company cannot be mistaken for one by id.
    Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'AC1', 'Zeta'), (2, 'AC2', 'Alpha')");
    // Client 12 has the smaller number S02 and client 11 the larger S11, which separates order by
    // number from order by id.
    Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'AC1', 'S11'), (12, 'AC1', 'S02'), "
          "(21, 'AC2', 'S21')");
    // The filter cases read attribute 14 as country, 15 as employees and 16 as industry. 'x7' is
    // not numeric and must neither match industry 7 nor appear as a number; client 12 has no
    // country.
    Query("INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) VALUES (11, 14, '49'), (11, 15, '3'), "
          "(21, 14, '49'), (21, 16, 'x7'), (12, 16, '7')");
    // Client 99 has no qvbox row, so its restore stays out of the results and an unfiltered count
    // gives 4 instead of 5.
    Query("INSERT INTO restore_reason (box_id, req_id, reason, tstart, req_name, psize_tot) VALUES "
          "(11, 1, 1, 1000, 'a', 1.5), (11, 2, 2, 2000, 'b', 0), (12, 1, 3, 3000, 'c', 0), "
          "(21, 1, 4, 4000, 'd', 0), (99, 1, 5, 5000, 'orphan', 0)");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // Each case starts from a fresh request and sets just its own filters, so nothing carries over
    // from the case before.
    auto count = [&](const std::function<void(RestoreReasonReq&)>& fill) {
        RestoreReason_Request_Msg request;
        fill(request.m_Header);
        RestoreReason_Response_Msg response;
        viewer.Call(request, response, kRestoreReasonOpCount);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response.m_Header.m_nCount;
    };
    // The time cases show inclusive bounds: from 2000 keeps 2000, 3000 and 4000, and up to 2000
    // keeps 1000 and 2000. The restore at 5000 is the one without a client and is not counted.
    struct Case {
        const char* pszWhat;
        std::function<void(RestoreReasonReq&)> fill;
        int64_t nCount;
    } cases[] = {
        {"no filter: rows with a client and customer", [](RestoreReasonReq&) {}, 4},
        {"account id", [](RestoreReasonReq& r) { r.m_nAccountID = 1; }, 3},
        {"account number only", [](RestoreReasonReq& r) { r.m_sAccountNum = "AC2"; }, 1},
        {"client id", [](RestoreReasonReq& r) { r.m_nClientID = 11; }, 2},
        {"client number", [](RestoreReasonReq& r) { r.m_sClientNum = "S02"; }, 1},
        {"country", [](RestoreReasonReq& r) { r.m_nCountry = 49; }, 3},
        {"employees", [](RestoreReasonReq& r) { r.m_nEmployees = 3; }, 2},
        {"industry", [](RestoreReasonReq& r) { r.m_nIndustry = 7; }, 1},
        {"from-time, inclusive", [](RestoreReasonReq& r) { r.m_nFromTime = 2000; }, 3},
        {"to-time, inclusive", [](RestoreReasonReq& r) { r.m_nToTime = 2000; }, 2},
        {"both times and a country", [](RestoreReasonReq& r) {
             // Between 1500 and 4000 lie three restores with a client. The one at 3000 belongs to
             // client 12, which has no country, so two remain.
             r.m_nFromTime = 1500;
             r.m_nToTime = 4000;
             r.m_nCountry = 49;
         }, 2},
        {"a number with a quote binds as text", [](RestoreReasonReq& r) { r.m_sAccountNum = "AC1' OR '1'='1"; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(count(c.fill), c.nCount);
    }

    auto list = [&](int64_t nOrder) {
        RestoreReason_Request_Msg request;
        request.m_Header.m_nSortOrder = nOrder;
        RestoreReason_Response_Msg response;
        viewer.Call(request, response, kRestoreReasonOpList);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    };
    const RestoreReason_Response_Msg byClient = list(0);
    ASSERT_EQ(byClient.m_Items.size(), 4u);
    std::string sOrder;
    for (const RestoreReasonList& item : byClient.m_Items)
        sOrder += item.m_sClientNum + ",";
    // Sorted by client number; S11 appears twice because client 11 has two restores.
    EXPECT_EQ(sOrder, "S02,S11,S11,S21,");
    const RestoreReason_Response_Msg byCompany = list(1);
    ASSERT_EQ(byCompany.m_Items.size(), 4u);
    EXPECT_EQ(byCompany.m_Items.front().m_sCompanyName, "Alpha");
    // Within the company Zeta the clients follow by number, S02 before S11, so S11 comes last.
    EXPECT_EQ(byCompany.m_Items.back().m_sClientNum, "S11");
    EXPECT_EQ(list(2).m_Items.size(), 4u);
    // One item in full: attributes as numbers, 0 where absent or not numeric.
    const RestoreReasonList* pFirst = nullptr;
    // Both pointers refer to items of byClient, which stays unchanged to the end of the test.
    const RestoreReasonList* pAlpha = nullptr;
    for (const RestoreReasonList& item : byClient.m_Items) {
        // The client id alone would fit two rows, so the set id picks the restore named 'a'.
        if (item.m_nClientID == 11 && item.m_nBackupSetId == 1)
            pFirst = &item;
        if (item.m_nClientID == 21)
            pAlpha = &item;
    }
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pAlpha, nullptr);
    EXPECT_EQ(pFirst->m_nAccountID, 1);
    EXPECT_EQ(pFirst->m_sAccountNum, "AC1");
    EXPECT_EQ(pFirst->m_sBackupSetName, "a");
    EXPECT_EQ(pFirst->m_nReason, 1);
    EXPECT_EQ(pFirst->m_dSizeTotal, 1.5);
    EXPECT_EQ(pFirst->m_nStartTime, 1000);
    EXPECT_EQ(pFirst->m_nCountry, 49);
    EXPECT_EQ(pFirst->m_nEmployees, 3);
    // Client 11 has no attribute 16 at all, while client 21 below has one that is not a number;
    // both must give 0.
    EXPECT_EQ(pFirst->m_nIndustry, 0);
    EXPECT_EQ(pAlpha->m_nIndustry, 0);

    // Operations 0 and 2 are not this port's.
    for (int nOperation : {0, 2}) {
        RestoreReason_Request_Msg request;
        RestoreReason_Response_Msg response;
        // The list and count operations used above have their own constants; these two numbers
        // must be refused instead of being taken for one of them.
        viewer.Call(request, response, nOperation);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << nOperation;
    }
}

} // namespace operfilerestore_pg
