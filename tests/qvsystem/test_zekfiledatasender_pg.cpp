// The file-data streams of an archiving job (activity/archiving/
// zekfiledatasender.h) and its directory announcements
// (zekdirectoryannouncer.h), sent over a real link to the scripted
// archiving server, with the stored files in a storage location of the
// case's and the library rows in the test database: the stream rebuilt from
// the blocks the archiving server got equals the stored file, full blocks go
// without waiting, each announced stream ends with exactly one last block or
// cancel, and a failure before the announcement sends nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/archiving/zekdirectoryannouncer.h"
#include "activity/archiving/zekdirectoryrequests.h"
#include "activity/archiving/zekfiledatasender.h"
#include "activity/archiving/zekfileprocessing.h"
#include "api/encryptedvalue.h"
#include "api/managerhandler.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "qvlocale/localizedstring.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"

namespace zekfiledatasender_pg {
namespace {

using namespace zekmessageset;

// These ids go into paths, keys and requests, and the cases compare them with what comes back.
// They differ from one another, so an argument handed over in the wrong place fails a comparison.
constexpr int64_t kAccount = 61;
constexpr int64_t kClient = 161;
constexpr int64_t kSet = 2;
constexpr int64_t kJob = 42;
// The scripted server answers an announcement with this number, and the blocks of the stream must
// carry it as their m_lDataRef.
constexpr int64_t kDataRef = 77;
// The answer to a file data request; a successful SendFile has to hand it back as nRef. Being
// different from kDataRef, it shows that the reference came from the final answer and not from the
// announcement.
constexpr int64_t kArchiveRef = 555;

// Gives 16 consecutive byte values for keys, IVs and signatures: Run16(0x30) is 0x30 to 0x3F.
// First values that lie 16 or more apart share no byte, so two fields filled this way cannot be
// confused.
Bytes Run16(unsigned char nFirst)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(nFirst + i);
    return block;
}

// Writes two lower-case digits per byte, high half first, so 0x1F becomes "1f". The result has no
// prefix, as PostgreSQL's decode(..., 'hex') expects it.
std::string Hex(const Bytes& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Fills n bytes that repeat only after 256, since 31 is odd: Pattern(3, 7) is 7, 38, 69. A lost
// block would shift the rest by 32,800 bytes, which is 32 more than a multiple of 256, so a
// comparison notices it.
Bytes Pattern(size_t n, unsigned nSeed)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>((i * 31 + nSeed) & 0xFF);
    return bytes;
}

// Reads four bytes with the lowest first: 4, 3, 2, 1 give 0x01020304. The index is not checked, so
// the caller must know that at + 4 lies within the bytes. The casts come before the shifts because
// a byte of 0x80 or more, promoted to int, would be shifted into the sign bit.
uint32_t U32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Two U32 halves with the low one first. Eight bytes must be there from the given position on.
uint64_t U64(const Bytes& b, size_t at)
{
    return static_cast<uint64_t>(U32(b, at)) | static_cast<uint64_t>(U32(b, at + 4)) << 32;
}
// Copies n bytes from position at. The range must lie inside b, as iterators past the end are
// undefined; the cases therefore check the stream's size before they cut it up.
Bytes Slice(const Bytes& b, size_t at, size_t n)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// What a stored file holds.
struct StoredFile {
    // ASCII only, because Encode widens each char to a two-byte unit by adding a zero byte.
    std::string sName = "report.txt";
    // Goes into the header's fileFlags. The cases use 0x2000 for a file with a signature and
    // 0x20000 for a library link.
    uint64_t nFlags = 0;
    // Goes into the header's headerFlags; bit 8 also makes Encode write a second IV and cipher
    // type.
    uint64_t nHeaderFlags = 0;
    // The library file a link points to; 0 in files that are no link.
    int64_t nLibraryId = 0;
    Bytes acl;
    Bytes data;
    Bytes signature;  // written at the end when nFlags has 0x2000
};

// Builds the bytes of a stored file in the order header, name, ACL, data, signature. The filled
// header goes back to the caller too, so that a case can compare the stream with the time words
// that were written.
Bytes Encode(const StoredFile& file, extendfs::CDataHeader& header)
{
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.compressionType = 2;
    // Counts characters, while the name takes twice as many bytes in the file: "report.txt" is 10
    // here and 20 bytes below.
    header.nameLength = static_cast<uint16_t>(file.sName.size());
    header.aclLength = file.acl.size();
    header.fileFlags = file.nFlags;
    header.fileAttributes = 0x20;
    // 2021-01-01 and 2022-01-01 as counts of 100 ns since 1601.
    const uint64_t nFirst = 116444736000000000ULL + 1609459200ULL * 10000000ULL;
    const uint64_t nSecond = 116444736000000000ULL + 1640995200ULL * 10000000ULL;
    // Each time is split into two 32-bit words. The announcement must turn them back into seconds:
    // subtracting the 1601 offset and dividing by 10,000,000 gives 1609459200 for the first one.
    header.fileTime1Low = static_cast<uint32_t>(nFirst);
    header.fileTime1High = static_cast<uint32_t>(nFirst >> 32);
    header.modifyTimeLow = static_cast<uint32_t>(nSecond);
    header.modifyTimeHigh = static_cast<uint32_t>(nSecond >> 32);
    header.fileSize = file.data.size();
    // Data and ACL together, without the name and the signature. With 80,000 bytes of data and 40
    // of ACL this is 80,040, which the stream repeats next to the plain data size.
    header.streamSize = file.data.size() + file.acl.size();
    header.backupTime = 1700000000;
    header.libraryLinkId = file.nLibraryId;
    header.headerFlags = file.nHeaderFlags;
    const Bytes iv = Run16(0x30);
    std::memcpy(header.encryptIv, iv.data(), 16);
    // Header flag 8 is written only with a second cipher pair of its own.
    const bool bSecond = (file.nHeaderFlags & 8) != 0;
    // Without bit 8 the second pair equals the first: the same IV and cipher type 1. With it both
    // differ (0x60 to 0x6F, type 3), so the stream shows which pair was copied.
    const Bytes secondIv = bSecond ? Run16(0x60) : iv;
    std::memcpy(header.secondIv, secondIv.data(), 16);
    header.secondEncryptionType = bSecond ? 3 : 1;
    unsigned char head[128];
    const int nHead = header.Encode(head, sizeof head, false);
    // A result of zero or less from Encode is taken as no header bytes; a negative length would
    // make the range invalid.
    Bytes out(head, head + (nHead > 0 ? nHead : 0));
    // Little-endian UTF-16 for ASCII: the character's byte, then zero.
    for (char c : file.sName) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    out.insert(out.end(), file.acl.begin(), file.acl.end());
    out.insert(out.end(), file.data.begin(), file.data.end());
    // The signature trails the data and is counted in neither fileSize nor streamSize, so a reader
    // has to learn from flag 0x2000 that 16 more bytes follow.
    if ((file.nFlags & 0x2000) != 0)
        out.insert(out.end(), file.signature.begin(), file.signature.end());
    return out;
}

// The blocks of the file data the archiving server got, in order.
struct Block {
    int32_t nOperation;
    ZekJobFileDataReq header;
};

// Joins a test database, a temporary directory and a scripted archiving server that is reached
// over a real connection. A case stores files with Put or Send, lets the sender run, and then
// reads from the server's recorded requests what arrived.
class ZekFileDataSenderPg : public CPgTestFixture, protected CTestDir {
protected:
    ZekFileDataSenderPg() : CTestDir("qvzekdata_test_") {}

    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base class only returns from its own SetUp, so it has to
        // be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"zek_server", "public_files", "event_log"})
            ShadowTable(pszTable);
        // The server must run before the zek_server row is written, because the row needs its
        // port.
        ASSERT_TRUE(m_Archiver.Start());
        // System id 7 and the cookie Run16(0x10) must match the zek_server row below; they are
        // what the link identifies itself with.
        m_Archiver.AddSystem(7, "this node", Run16(0x10));
        // What these two calls set is not held by the fixture, so TearDown has to clear the public
        // key and the secrets key again, or they would reach into the next case.
        CTestZekArchiver::InstallTestKey();
        UseInstallationSecretsKey();
        std::string sStored;
        CApiError error;
        ASSERT_TRUE(EncodeZekCookie(Run16(0x10).data(), sStored, error)) << error.m_sText;
        // The encoded cookie travels as hex digits, so none of its bytes can end the SQL literal
        // early.
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(m_Archiver.Port()) + ", 7, decode('" + Hex(FromText(sStored)) + "', 'hex'), 1)");
        // Default answers for all cases. This one gives kDataRef whether the request asks about a
        // generation or announces it; cases that need the two told apart by operation install
        // their own handler.
        m_Archiver.SetHandler(kJobGeneration,
                              ZekAnswer<ZekJobGenerationResp>([](auto& a) { a.m_lZekGenerationId = kDataRef; }));
        m_Archiver.SetHandler(kJobFileData,
                              ZekAnswer<ZekJobFileDataResp>([](auto& a) { a.m_lArchiveRef = kArchiveRef; }));

        std::filesystem::create_directories(Dir() + "/root");
        m_Settings.SetBackupRoot(Dir() + "/root/");
        // Location 1 is the one Put writes to, under "loc1/".
        m_Locations.Make(*this, {1});
        // Opened last, since it needs the running server, the keys and the row.
        ASSERT_TRUE(GetZekArchiverConnection(m_pConnection, error, true)) << error.m_sText;
        // Drops whatever opening the link has sent, so the cases count from zero.
        m_Archiver.ClearRequests();
    }
    // GoogleTest calls this even when SetUp returned early, so a step added here must cope with a
    // link that was never opened and a server that was never started. The base class comes last,
    // after everything that may still use the database.
    void TearDown() override
    {
        // The fixture lets go of its link while the server still runs.
        m_pConnection.reset();
        SetZekArchiverPublicKey({}, {});
        CEncryptedValue::ClearStoredSecretsKey();
        m_Archiver.Stop();
        // Stop, then join, then reset: the threads must have ended before the state they work on
        // is cleared.
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        m_Locations.Clear();
        CPgTestFixture::TearDown();
    }

    // Writes the bytes as the stored file of the logical path.
    void Put(const std::string& sPath, const Bytes& bytes)
    {
        // The logical path has no location in it; "loc1/" places the file in location 1. An
        // existing file is replaced. A failed assertion here returns from Put alone, and the
        // calling case runs on with the failure recorded.
        const std::string sFull = Path("loc1/" + sPath);
        std::filesystem::create_directories(std::filesystem::path(sFull).parent_path());
        std::ofstream out(sFull, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    // Uses application 1, directory 5 and file 9, the same numbers as Key(). The two must stay in
    // step, or the path and the key handed to SendFile would name different files.
    std::string GenerationPath(int64_t nGeneration)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, 9, nGeneration);
        return sPath;
    }
    // Generation 0 serves calls that get their generations in a list of their own, such as
    // ReadGenerationHeaders.
    StoredFileKey Key(int64_t nGeneration)
    {
        StoredFileKey key;
        key.nAccountId = kAccount;
        key.nBoxId = kClient;
        key.nSetId = kSet;
        key.nApplicationId = 1;
        key.nDirectoryId = 5;
        key.nFileId = 9;
        key.nGeneration = nGeneration;
        return key;
    }

    // Sends generation 1 of the file as stored.
    bool Send(const StoredFile& file, extendfs::CDataHeader& header, CApiError& error,
              const ZekStopTest& stop = {}, const ZekLibraryMap& libraries = {})
    {
        // Stores the file anew on each call, so a case that wants a damaged file must use Put and
        // call SendFile itself.
        Put(GenerationPath(1), Encode(file, header));
        // A new sender per call keeps SentBytes() to this one file.
        CZekFileDataSender sender(&g_sPathManager, m_pConnection, kJob, nullptr);
        // Starts at -1 so that a chain length left unset fails the check for 0 below.
        int64_t nRef = 0, nChain = -1;
        // 3 and 4 come back as the directory and file id of the announcement. The generation map
        // is empty, so no base counts as archived, and 20 is the longest chain allowed.
        const bool bOk = sender.SendFile(nullptr, Key(1), GenerationPath(1), 3, 4, 1700000000, 100, 200, stop, {},
                                         libraries, 20, nRef, nChain, error);
        if (bOk) {
            EXPECT_EQ(nRef, kArchiveRef);
            EXPECT_EQ(nChain, 0);
        }
        // Kept after a failed send as well.
        m_nSentBytes = sender.SentBytes();
        return bOk;
    }

    // Collects file data requests in order of arrival, cancels included. Requests pile up until
    // ClearRequests, so a case that sends several files clears them in between.
    std::vector<Block> Blocks()
    {
        std::vector<Block> blocks;
        for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(kJobFileData))
            blocks.push_back({request.nOperation, *MessageHeader<ZekJobFileDataReq>(request.pMessage.get())});
        return blocks;
    }
    // The stream of the blocks; every block but the last is a full posted
    // one, the last is the only last block, numbered in order.
    Bytes Stream()
    {
        // Works for a single recorded stream, because the block numbers must run 1, 2, 3 without a
        // restart. The checks are EXPECT since ASSERT cannot be used in a function that returns a
        // value; with no blocks the result is empty, and callers test the size before indexing.
        Bytes stream;
        const std::vector<Block> blocks = Blocks();
        EXPECT_FALSE(blocks.empty());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            EXPECT_EQ(block.header.m_lBlockNo, static_cast<int64_t>(i + 1));
            EXPECT_EQ(block.header.m_lJobId, kJob);
            EXPECT_EQ(block.header.m_lDataRef, kDataRef);
            // A stream that fits one block consists of the last block alone. A stream of 80,166
            // bytes takes two full blocks of 32,800 and a last one of 14,566.
            const bool bLast = i + 1 == blocks.size();
            EXPECT_EQ(block.nOperation, bLast ? kZekFileDataOpLast : kZekFileDataOpBlock) << i;
            if (!bLast) {
                EXPECT_EQ(block.header.m_nDataLen, kZekFileDataBlockSize);
            }
            // Takes m_nDataLen bytes and not the whole buffer, as the last block may be partly
            // filled or empty.
            stream.insert(stream.end(), block.header.m_Data, block.header.m_Data + block.header.m_nDataLen);
        }
        return stream;
    }
    // A failed file after its announcement: exactly one cancel, no data.
    void ExpectOneCancel()
    {
        const std::vector<Block> blocks = Blocks();
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(blocks.empty());
        size_t nCancels = 0;
        for (const Block& block : blocks)
            nCancels += block.nOperation == kZekFileDataOpCancel ? 1 : 0;
        EXPECT_EQ(nCancels, 1u);
        // The cancel must be the final request. Full blocks may have gone before it, since they
        // are posted while the file is still being read; the length check below concerns the
        // cancel itself.
        EXPECT_EQ(blocks.back().nOperation, kZekFileDataOpCancel);
        EXPECT_EQ(blocks.back().header.m_nDataLen, 0);
        EXPECT_EQ(blocks.back().header.m_sCancelText,
                  CTranslatedLocalizedString("QVERR_ZEK_FILE_CANCEL_BECAUSE_ERROR").m_sText);
        // A stream ends with a last block or with a cancel; both together would leave its outcome
        // open.
        for (const Block& block : blocks)
            EXPECT_NE(block.nOperation, kZekFileDataOpLast);
    }

    CTestZekArchiver m_Archiver;
    COverrideSettings m_Settings;
    CLiveLocations m_Locations;
    // Shared with the senders, which are locals of the cases and are gone before TearDown releases
    // this reference.
    std::shared_ptr<CZekArchiverConnection> m_pConnection;
    // Set by Send for the file it sent last.
    int64_t m_nSentBytes = 0;
};

// The record's fields, the ACL, the signature and the data part of a
// regular file, for an empty data part, a signed file, a file with the
// second cipher pair, and one whose stream fills exactly one block.
TEST_F(ZekFileDataSenderPg, ARegularFileArrivesAsItsRecordAclSignatureAndData)
{
    struct Case {
        const char* pszName;
        size_t nData;
        bool bSigned;
        uint64_t nHeaderFlags;
        size_t nAcl;
    };
    // 19 + 20 (name) + 67 + 4 = 110 bytes of record, 16 of signature: a
    // stream of exactly 32,800 bytes with 32,674 bytes of data and no ACL.
    const std::vector<Case> cases = {
        {"empty data part", 0, false, 0, 12},
        {"signed, several blocks", 80000, true, 0, 40},
        {"second cipher pair", 500, false, 8, 0},
        {"exactly one block", 32800 - 110 - 16, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Block numbers start again at 1 for each file, so the blocks of the case before must go.
        m_Archiver.ClearRequests();
        StoredFile file;
        // The name must stay 20 characters long: the "exactly one block" case takes its data size
        // from a record of 110 bytes.
        file.sName = "Bericht 2021.txt";  // 16 characters, 16 bytes of UTF-8
        file.sName += "abcd";             // 20
        file.nFlags = c.bSigned ? 0x2000 : 0;
        file.nHeaderFlags = c.nHeaderFlags;
        file.acl = Pattern(c.nAcl, 7);
        file.data = Pattern(c.nData, 3);
        // Filled in for all cases, but Encode writes it just for the signed one; the others must
        // show 16 zero bytes in its place.
        file.signature = Run16(0xE0);
        extendfs::CDataHeader header;
        CApiError error;
        ASSERT_TRUE(Send(file, header, error)) << error.m_sText;

        // The generation was announced with the header's times in seconds.
        const auto generation = ZekLastHeader<ZekJobGenerationReq>(m_Archiver, kJobGeneration);
        EXPECT_EQ(generation.m_lZekDirId, 3);
        EXPECT_EQ(generation.m_lZekFileId, 4);
        EXPECT_EQ(generation.m_lBackupTime, 1700000000);
        // The header holds counts of 100 ns since 1601; here they must arrive as the Unix seconds
        // Encode started from.
        EXPECT_EQ(generation.m_lFirstTime, 1609459200);
        EXPECT_EQ(generation.m_lSecondTime, 1640995200);

        const Bytes stream = Stream();
        const size_t N = file.sName.size();
        // Keeps the reads at fixed offsets below inside the stream. N stands for the name's
        // length, which shifts all that follows it.
        ASSERT_GE(stream.size(), 90 + N);
        EXPECT_EQ(Slice(stream, 0, 3), Bytes({'Z', 'E', 'K'}));
        const bool bExtended = (c.nHeaderFlags & 8) != 0;
        // The byte after the mark is 3 when a second cipher pair is in the record, else 2, so a
        // reader knows whether 17 more bytes precede the ACL length.
        EXPECT_EQ(stream[3], bExtended ? 3 : 2);
        // The file number of Key().
        EXPECT_EQ(U32(stream, 7), 9u);
        EXPECT_EQ(stream[11], 1);
        EXPECT_EQ(U32(stream, 15), N);
        EXPECT_EQ(std::string(stream.begin() + 19, stream.begin() + 19 + static_cast<std::ptrdiff_t>(N)), file.sName);
        EXPECT_EQ(stream[19 + N], 2);
        EXPECT_EQ(stream[20 + N], 1);
        EXPECT_EQ(U32(stream, 21 + N), file.nFlags);
        EXPECT_EQ(U32(stream, 25 + N), 0x20u);
        EXPECT_EQ(U32(stream, 29 + N), 1700000000u);
        // The high word comes first for both times, unlike the 64-bit sizes after them, so the
        // words are read one by one and U64 would give a wrong value.
        EXPECT_EQ(U32(stream, 33 + N), header.fileTime1High);
        EXPECT_EQ(U32(stream, 37 + N), header.fileTime1Low);
        EXPECT_EQ(U32(stream, 41 + N), header.modifyTimeHigh);
        EXPECT_EQ(U32(stream, 45 + N), header.modifyTimeLow);
        EXPECT_EQ(U64(stream, 49 + N), c.nData);
        EXPECT_EQ(U64(stream, 57 + N), c.nData + c.nAcl);
        EXPECT_EQ(stream[65 + N], kZekStreamRegular);
        EXPECT_EQ(U32(stream, 66 + N), c.nHeaderFlags);
        EXPECT_EQ(Slice(stream, 70 + N, 16), Run16(0x30));
        // The fixed part ends after the 16 bytes of IV. A second pair adds one byte of type and 16
        // of IV, which moves the ACL length from 86 + N to 103 + N.
        size_t at = 86 + N;
        if (bExtended) {
            EXPECT_EQ(stream[at], 3);
            EXPECT_EQ(Slice(stream, at + 1, 16), Run16(0x60));
            at += 17;
        }
        EXPECT_EQ(U32(stream, at), c.nAcl);
        at += 4;
        EXPECT_EQ(Slice(stream, at, c.nAcl), file.acl);
        at += c.nAcl;
        // The signature's place is there for unsigned files too, so the data starts 16 bytes after
        // the ACL in either case.
        EXPECT_EQ(Slice(stream, at, 16), c.bSigned ? file.signature : Bytes(16, 0));
        at += 16;
        // Takes all that is left, so surplus bytes at the end fail the comparison as well.
        EXPECT_EQ(Slice(stream, at, stream.size() - at), file.data);

        const std::vector<Block> blocks = Blocks();
        // SentBytes() counts the full blocks and leaves out the last one: 65,600 for the
        // 80,000-byte case, 0 for the empty data part.
        EXPECT_EQ(m_nSentBytes, static_cast<int64_t>(blocks.size() - 1) * kZekFileDataBlockSize);
        // A stream that ends on the block boundary still needs its closing block: block 1 carries
        // all 32,800 bytes as a normal block and block 2 is the last one with no data.
        if (stream.size() == static_cast<size_t>(kZekFileDataBlockSize)) {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks.back().header.m_nDataLen, 0);
        }
    }
}

// A library link carries the archive reference of its library file; one
// whose library file is not archived in the job is cancelled.
TEST_F(ZekFileDataSenderPg, ALibraryLinkCarriesItsLibraryFilesReferenceOrIsCancelled)
{
    StoredFile file;
    // This flag makes the file a link; its libraryLinkId 812 is looked up in the map given to
    // Send.
    file.nFlags = 0x20000;
    file.nLibraryId = 812;
    file.acl = Pattern(5, 1);
    extendfs::CDataHeader header;
    CApiError error;
    // The reference has four different bytes, so their order in the stream can be checked.
    ASSERT_TRUE(Send(file, header, error, {}, {{812, 0x01020304}})) << error.m_sText;
    const Bytes stream = Stream();
    const size_t N = file.sName.size();
    EXPECT_EQ(stream[65 + N], kZekStreamLibraryLink);
    // After the record come 5 bytes of ACL and 4 of reference and nothing else, neither signature
    // nor data: 109 bytes for a name of 10 characters.
    ASSERT_EQ(stream.size(), 90 + N + 5 + 4);
    EXPECT_EQ(Slice(stream, 90 + N + 5, 4), Bytes({4, 3, 2, 1}));

    m_Archiver.ClearRequests();
    CApiError missing;
    // The map knows 813 but not 812. The lookup fails after the generation was announced, so the
    // server has to be told by a cancel.
    EXPECT_FALSE(Send(file, header, missing, {}, {{813, 1}}));
    EXPECT_EQ(missing.m_nNumber, KeyNumber("QVERR_ZEK_LIBRARY_NOT_FOUND"));
    // The message must name both the library file and the stored file.
    EXPECT_NE(missing.m_sText.find("812"), std::string::npos) << missing.m_sText;
    EXPECT_NE(missing.m_sText.find(GenerationPath(1)), std::string::npos) << missing.m_sText;
    ExpectOneCancel();
}

// A stop asked for during the copy ends the file between two pieces with
// one cancel; a file whose ACL runs past its end is cancelled too.
TEST_F(ZekFileDataSenderPg, AStopOrAShortFileEndsTheStreamWithOneCancel)
{
    StoredFile file;
    file.data = Pattern(100000, 9);
    extendfs::CDataHeader header;
    int nAsked = 0;
    CApiError error;
    // The first two questions let the sender go on and the third stops it. That the count stays at
    // 3 shows that it does not ask again after a yes.
    EXPECT_FALSE(Send(file, header, error, [&] { return ++nAsked >= 3; }));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FILE_PROCESSING_STOPPED"));
    EXPECT_EQ(nAsked, 3);
    ExpectOneCancel();

    // The ACL claims more bytes than the file holds.
    m_Archiver.ClearRequests();
    StoredFile shortFile;
    shortFile.acl = Pattern(10, 2);
    // Without data or signature the ACL is the end of the file. Cutting 4 bytes leaves 6 of the 10
    // that the header promises.
    Bytes bytes = Encode(shortFile, header);
    bytes.resize(bytes.size() - 4);
    // Written with Put, because Send would store the whole file again.
    Put(GenerationPath(1), bytes);
    CZekFileDataSender sender(&g_sPathManager, m_pConnection, kJob, nullptr);
    int64_t nRef = 0, nChain = 0;
    CApiError shortError;
    EXPECT_FALSE(sender.SendFile(nullptr, Key(1), GenerationPath(1), 3, 4, 1, 1, 1, {}, {}, {}, 20, nRef, nChain,
                                 shortError));
    EXPECT_EQ(shortError.m_nNumber, KeyNumber("QVERR_SHORT_ACL_READ"));
    // Header and name were readable, so the announcement had gone out before the ACL ran short,
    // and a cancel is due.
    ExpectOneCancel();
}

// Nothing opens, or the header or the name is cut: no announcement and no
// data.
TEST_F(ZekFileDataSenderPg, AFileThatCannotBeReadSendsNothing)
{
    StoredFile file;
    file.sName = "a-long-enough-name";
    extendfs::CDataHeader header;
    const Bytes whole = Encode(file, header);
    struct Case {
        const char* pszName;
        size_t nKeep;  // 0: no file at all
        // Null where any error number will do.
        const char* pszKey;
    };
    // 40 bytes end inside the header. 79 + 10 bytes hold the whole header and 10 of the 36 bytes
    // that the 18-character name takes.
    for (const Case& c : {Case{"no file", 0, nullptr}, Case{"cut header", 40, "QVERR_SHORT_FILE_HEADER_READ"},
                          Case{"cut name", 79 + 10, "QVERR_SHORT_FILE_NAME_READ"}}) {
        SCOPED_TRACE(c.pszName);
        m_Archiver.ClearRequests();
        // Clears the file of the round before; for a path that does not exist remove() returns
        // false without throwing.
        std::filesystem::remove(Path("loc1/" + GenerationPath(1)));
        if (c.nKeep > 0)
            Put(GenerationPath(1), Slice(whole, 0, c.nKeep));
        CZekFileDataSender sender(&g_sPathManager, m_pConnection, kJob, nullptr);
        int64_t nRef = 0, nChain = 0;
        CApiError error;
        EXPECT_FALSE(sender.SendFile(nullptr, Key(1), GenerationPath(1), 3, 4, 1, 1, 1, {}, {}, {}, 20, nRef,
                                     nChain, error));
        EXPECT_NE(error.m_nNumber, 0);
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        }
        EXPECT_NE(error.m_sText.find(GenerationPath(1)), std::string::npos) << error.m_sText;
        // With no announcement there is no stream on the server, so not even a cancel may go.
        EXPECT_EQ(m_Archiver.RequestCount(kJobGeneration), 0u);
        EXPECT_EQ(m_Archiver.RequestCount(kJobFileData), 0u);
    }
}

// A library file: one the archiving server holds is not sent; one found
// only in the client's library goes with location 1 and without its ACL;
// one without its row is refused before the archiving server is asked.
TEST_F(ZekFileDataSenderPg, ALibraryFileGoesOnlyWhenTheArchivingServerLacksIt)
{
    const Bytes fullSig = Run16(0x50);
    // The row's size 1234 and its signature differ from the stored file's 40,000 bytes and
    // Run16(0x90), so the lookup and the stream show which values come from the row and which from
    // the file.
    Exec("INSERT INTO public_files (pub_id, full_sig, file_size) VALUES (812, decode('" + Hex(fullSig) +
         "', 'hex'), 1234)");
    StoredFile file;
    file.sName = "lib.dll";
    file.nFlags = 0x2000;
    // The stored file gets a second cipher pair, which the stream must not carry: version byte 2
    // and header flags 0 are expected further down.
    file.nHeaderFlags = 8;
    file.acl = Pattern(9, 4);
    file.data = Pattern(40000, 5);
    file.signature = Run16(0x90);
    extendfs::CDataHeader header;
    std::string sLibrary;
    // A library file has a path of its own, made from account, client and library id.
    g_sPathManager.GetIdDirName(sLibrary, kAccount, kClient, 812);
    Put(sLibrary, Encode(file, header));

    int64_t nAnswer = 321;
    // Operation 1 asks whether the server holds the file, and nAnswer is its reply. Any other
    // operation is the announcement and gets kDataRef. nAnswer is captured by reference, so
    // changing it below changes later replies.
    m_Archiver.SetHandler(kJobLibrary, [&](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                                          int nOperation) {
        MessageHeader<ZekJobLibraryResp>(pResponse)->m_lZekLibraryId = nOperation == 1 ? nAnswer : kDataRef;
        return 0;
    });
    CZekFileDataSender sender(&g_sPathManager, m_pConnection, kJob, nullptr);
    int64_t nRef = 0;
    CApiError error;
    ASSERT_TRUE(sender.SendLibraryFile(kAccount, kClient, 812, {}, nRef, error)) << error.m_sText;
    // The reference the server named is handed back as it is, after one question and no data.
    EXPECT_EQ(nRef, 321);
    EXPECT_EQ(m_Archiver.RequestCount(kJobLibrary), 1u);
    EXPECT_EQ(m_Archiver.RequestCount(kJobFileData), 0u);
    const auto lookup = ZekLastHeader<ZekJobLibraryReq>(m_Archiver, kJobLibrary);
    EXPECT_EQ(lookup.m_lLibraryFileId, 812);
    EXPECT_EQ(lookup.m_dFileSize, 1234.0);
    EXPECT_EQ(Bytes(lookup.m_abFullSignature, lookup.m_abFullSignature + 16), fullSig);

    // 0 means the server does not hold the file, so question, announcement and data must follow
    // one another.
    nAnswer = 0;
    m_Archiver.ClearRequests();
    ASSERT_TRUE(sender.SendLibraryFile(kAccount, kClient, 812, {}, nRef, error)) << error.m_sText;
    EXPECT_EQ(nRef, kArchiveRef);
    // Preset to -1, which is no operation used here; the last library request must be the
    // announcement, operation 0.
    int32_t nOperation = -1;
    ZekLastHeader<ZekJobLibraryReq>(m_Archiver, kJobLibrary, &nOperation);
    EXPECT_EQ(nOperation, 0);
    const Bytes stream = Stream();
    const size_t N = file.sName.size();
    // After the first 86 + N bytes come 16 of full signature, 1 of location and 16 of the file's
    // own signature, then the data. There is no ACL and no ACL length. For "lib.dll" that is 126 +
    // 40,000 bytes.
    ASSERT_EQ(stream.size(), 119 + N + file.data.size());
    EXPECT_EQ(U32(stream, 7), 812u);
    EXPECT_EQ(stream[3], 2);
    EXPECT_EQ(stream[65 + N], kZekStreamLibraryFile);
    EXPECT_EQ(U32(stream, 66 + N), 0u);  // header flag 8 cleared
    EXPECT_EQ(Slice(stream, 86 + N, 16), fullSig);
    EXPECT_EQ(stream[102 + N], 1);
    EXPECT_EQ(Slice(stream, 103 + N, 16), file.signature);
    EXPECT_EQ(Slice(stream, 119 + N, file.data.size()), file.data);

    // 813 has no row in public_files; the request count below shows that the refusal comes before
    // any question.
    m_Archiver.ClearRequests();
    CApiError unknown;
    EXPECT_FALSE(sender.SendLibraryFile(kAccount, kClient, 813, {}, nRef, unknown));
    EXPECT_EQ(unknown.m_nNumber, KeyNumber("QVERR_LIBRARY_NOT_FOUND"));
    EXPECT_EQ(m_Archiver.RequestCount(kJobLibrary), 0u);
}

// A delta on a base archived in the job goes as a delta (its own blocks,
// chain length one more) while the chain is below the maximum and the
// archiving server's IV of the base matches; otherwise it is rebuilt in
// full, and its blocks then give the generation's contents.
TEST_F(ZekFileDataSenderPg, ADeltaGoesAsADeltaOnlyOnAMatchingArchivedBase)
{
    deltachain::SChainOptions options;
    // The same ids as Key(), so the key built below points at the chain's files.
    options.ids = {kAccount, kClient, kSet, 1, 5, 9};
    options.blockSize = 512;
    options.signatures = true;
    options.acl = Pattern(6, 8);
    const std::vector<Bytes> plain = deltachain::SimilarGenerations(6000, 2, 512, 4);
    const deltachain::SDeltaChain chain = deltachain::BuildChain(plain, options);
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    // The newest generation is the delta to send, and the first one, taken as nBase below, is its
    // base.
    const deltachain::SChainFile& newest = chain.files.back();
    const std::string sPath = deltachain::GenerationPath(chain, g_sPathManager, newest.generation);

    // The handler holds this by reference, so each round can let the server report a matching or a
    // foreign IV.
    Bytes baseIv(options.iv.begin(), options.iv.end());
    m_Archiver.SetHandler(kJobCheckFileEncryption, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                                       Abstract_Api_Structure* pResponse, int) {
        std::memcpy(MessageHeader<ZekJobCheckFileEncryptionResp>(pResponse)->m_abIV, baseIv.data(), 16);
        return 0;
    });
    struct Case {
        const char* pszName;
        // Maps a generation to its archive reference and chain length: {900, 19} is reference 900
        // at the end of a chain of 19.
        ZekGenerationMap generations;
        bool bOtherIv;
        int64_t nChain;  // -1: rebuilt
    };
    const int64_t nBase = chain.files.front().generation;
    // With a maximum of 20, a base at 19 may take one more delta, making 20, while a base at 20
    // may not. The last three cases have room in the chain and fail on another condition each.
    const std::vector<Case> cases = {
        {"chain 19 under 20", {{nBase, {900, 19}}}, false, 20},
        {"chain at the maximum", {{nBase, {900, 20}}}, false, -1},
        {"another IV", {{nBase, {900, 3}}}, true, -1},
        {"base not archived", {}, false, -1},
        {"base without reference", {{nBase, {0, 1}}}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Archiver.ClearRequests();
        baseIv = c.bOtherIv ? Run16(0x01) : Bytes(options.iv.begin(), options.iv.end());
        CZekFileDataSender sender(&g_sPathManager, m_pConnection, kJob, nullptr);
        StoredFileKey key = Key(newest.generation);
        int64_t nRef = 0, nChain = -1;
        CApiError error;
        ASSERT_TRUE(sender.SendFile(nullptr, key, sPath, 3, 4, 1, 1, 1, {}, c.generations, {}, 20, nRef, nChain,
                                    error))
            << error.m_sText;
        EXPECT_EQ(nRef, kArchiveRef);
        const Bytes stream = Stream();
        const size_t N = newest.name.size();
        ASSERT_GT(stream.size(), 90 + N);
        // The kind stays delta even for a rebuilt generation; what tells the two apart is the base
        // reference and the block entries.
        EXPECT_EQ(stream[65 + N], kZekStreamDelta);
        size_t at = 90 + N;
        EXPECT_EQ(Slice(stream, at, options.acl.size()), options.acl);
        at += options.acl.size();
        const bool bAsDelta = c.nChain >= 0;
        // A rebuilt generation depends on nothing, so its chain length starts again at 0.
        EXPECT_EQ(nChain, bAsDelta ? c.nChain : 0);
        EXPECT_EQ(U32(stream, at), bAsDelta ? 900u : 0u);
        // The reference takes eight bytes. Its upper half is checked only where no base may be
        // named.
        if (!bAsDelta) {
            EXPECT_EQ(U32(stream, at + 4), 0u);
        }
        at += 8;
        EXPECT_EQ(Slice(stream, at, 16), Bytes(newest.signature.begin(), newest.signature.end()));
        at += 16;
        // Two 64-bit counts, then the tables they size: first the entries, then the lengths of the
        // blocks.
        const uint64_t nEntries = U64(stream, at);
        const uint64_t nBlocks = U64(stream, at + 8);
        at += 16;
        std::vector<int64_t> entries;
        for (uint64_t i = 0; i < nEntries; ++i)
            entries.push_back(static_cast<int64_t>(U64(stream, at + 8 * i)));
        // Skips eight bytes per entry and one more byte per entry that follows the table: 108
        // bytes for 12 entries.
        at += 8 * nEntries + nEntries;
        std::vector<uint32_t> sizes;
        for (uint64_t i = 0; i < nBlocks; ++i)
            sizes.push_back(U32(stream, at + 4 * i));
        at += 4 * nBlocks;
        Bytes blocks(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
        size_t nTotal = 0;
        for (uint32_t n : sizes)
            nTotal += n;
        // The listed lengths must account for all the remaining bytes, with none left over.
        ASSERT_EQ(blocks.size(), nTotal);
        if (bAsDelta) {
            EXPECT_EQ(entries, newest.entries);
            // A delta goes out with its stored blocks unchanged, joined in their order.
            Bytes own;
            for (const deltachain::SChainBlock& block : newest.blocks)
                own.insert(own.end(), block.stored.begin(), block.stored.end());
            EXPECT_EQ(blocks, own);
            EXPECT_EQ(m_Archiver.RequestCount(kJobCheckFileEncryption), 1u);
        } else {
            // Entry i of a rebuilt file names its own block i as -(i + 1), so the entries run -1,
            // -2, -3 and none refers to the base.
            for (uint64_t i = 0; i < nEntries; ++i)
                EXPECT_EQ(entries[i], -static_cast<int64_t>(i) - 1);
            // The rebuilt blocks joined together are the plain contents, base blocks included.
            EXPECT_EQ(blocks, plain.back());
        }
    }
}

// A directory is announced once however often its files ask in a row, by
// its path without the trailing backslash and its type word.
TEST_F(ZekFileDataSenderPg, ADirectoryIsAnnouncedOnceInARow)
{
    // Both directories get a saved description, which the announcer reads for the path and the
    // type word.
    for (int64_t nDir : {5, 6}) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, nDir);
        std::filesystem::create_directories(Path("loc1/" + sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        // Saved with a trailing backslash, which the announced path must have lost.
        desc.text1 = "C:\\work\\dir" + std::to_string(nDir) + "\\";
        desc.headerValue3 = 0x77;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    m_Archiver.SetHandler(kJobScanDir, ZekAnswer<ZekJobScanDirResp>([](auto& a) { a.m_lZekDirId = 3003; }));
    CZekDirectoryAnnouncer announcer;
    announcer.Init(&g_sPathManager, nullptr);
    announcer.OpenSet(kJob, kAccount, kClient, kSet, false);
    CApiError error;
    ASSERT_TRUE(announcer.AnnounceDirectory(*m_pConnection, 1, 5, error)) << error.m_sText;
    // The second call for the same directory succeeds without another request, as the count below
    // shows.
    ASSERT_TRUE(announcer.AnnounceDirectory(*m_pConnection, 1, 5, error)) << error.m_sText;
    EXPECT_EQ(m_Archiver.RequestCount(kJobScanDir), 1u);
    EXPECT_EQ(announcer.LastZekDirId(), 3003);
    auto scan = ZekLastHeader<ZekJobScanDirReq>(m_Archiver, kJobScanDir);
    EXPECT_EQ(scan.m_lJobId, kJob);
    EXPECT_EQ(scan.m_sDirPath, "C:\\work\\dir5");
    EXPECT_EQ(scan.m_lDirTypeWord, 0x77);
    EXPECT_EQ(scan.m_lClearFlag2, 1);

    // The same directory number of another application is another
    // directory.
    CApiError other;
    // No description was saved for application 2. The failure thus shows that the announcer looked
    // for another directory and did not reuse its last answer, and nothing was sent.
    EXPECT_FALSE(announcer.AnnounceDirectory(*m_pConnection, 2, 5, other));
    EXPECT_EQ(m_Archiver.RequestCount(kJobScanDir), 1u);
    ASSERT_TRUE(announcer.AnnounceDirectory(*m_pConnection, 1, 6, error)) << error.m_sText;
    EXPECT_EQ(m_Archiver.RequestCount(kJobScanDir), 2u);
}


// Which generations go, in which order: latest only picks the newest (the
// smaller number among equal times) and keeps only its chain; otherwise
// every requested one goes, oldest backup first.
TEST(ZekFileProcessing, TheGenerationsToSendFollowTheOptions)
{
    // In each row the first value is the backup time, the second the base generation and the last
    // whether it is requested. 5 and 7 share time 300, and 9 is the oldest but not requested.
    auto table = [] {
        ZekGenerationTable t;
        t[3] = {100, 0, 1, 1, 0, kZekStreamRegular, true};
        t[5] = {300, 0, 1, 1, 0, kZekStreamRegular, true};
        t[7] = {300, 5, 1, 1, 0, kZekStreamDelta, true};
        t[9] = {50, 0, 1, 1, 0, kZekStreamRegular, false};
        return t;
    };
    ZekGenerationTable latest = table();
    // 5 and 7 tie at 300 and the smaller number wins. 5 has no base, so the table shrinks to that
    // one row.
    EXPECT_EQ(SelectGenerationsToSend(kZekOptionLatestOnly, latest), std::vector<int64_t>{5});
    EXPECT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest.count(5), 1u);

    ZekGenerationTable chain = table();
    // 8 is the newest at 400 and leads over 7 to 5. Just 8 is sent, but its bases stay in the
    // table; 3 and 9 go.
    chain[8] = {400, 7, 1, 1, 0, kZekStreamDelta, true};
    EXPECT_EQ(SelectGenerationsToSend(kZekOptionLatestOnly, chain), std::vector<int64_t>{8});
    EXPECT_EQ(chain.size(), 3u);  // 8, its base 7 and 7's base 5

    ZekGenerationTable all = table();
    // The flag for all generations wins over latest only when both are set.
    const std::vector<int64_t> sent = SelectGenerationsToSend(kZekOptionLatestOnly | kZekOptionAllGenerationsFlag, all);
    ASSERT_EQ(sent.size(), 3u);  // not 9: it is not requested
    // Only the first place is checked, because 5 and 7 have equal times.
    EXPECT_EQ(sent[0], 3);
    // The row of 9 stays in the table although it is not sent.
    EXPECT_EQ(all.size(), 4u);
}

// The queue hands items out in order, holds the producer back once more
// than 1,000 wait, and lets its workers go at a stop or once input is
// closed and it is empty.
TEST(ZekFileProcessing, TheWorkQueueBoundsTheProducerAndEndsItsWorkers)
{
    std::atomic<bool> bStop{false};
    CZekFileWorkQueue queue([&] { return bStop.load(); }, std::chrono::milliseconds(20));
    std::atomic<size_t> nMostQueued{0};
    std::thread producer([&] {
        for (int64_t i = 0; i < 1500; ++i) {
            FileWorkItem item;
            item.file.nFileId = i;
            queue.QueueFile(std::move(item));
            // The producer is the one thread that writes this, so loading and storing in two steps
            // loses no update.
            nMostQueued = std::max(nMostQueued.load(), queue.Queued());
        }
        // Without this, Take would go on waiting once the queue is empty and the loop below would
        // not end.
        queue.CloseInput();
    });
    // Nothing is taken until the producer waits.
    while (queue.Queued() <= CZekFileWorkQueue::kMostQueued)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The producer is held after the item that exceeds the limit was added, so the queue stands at
    // 1,001 and not at 1,000.
    EXPECT_EQ(queue.Queued(), CZekFileWorkQueue::kMostQueued + 1);
    int64_t nNext = 0;
    FileWorkItem item;
    while (queue.Take(item)) {
        EXPECT_EQ(item.file.nFileId, nNext++);
        // With a single consumer exactly one item is under way between Take and Done.
        EXPECT_EQ(queue.InProgress(), 1u);
        queue.Done();
    }
    // Joined before nMostQueued is read, so that the producer's last update is in.
    producer.join();
    EXPECT_EQ(nNext, 1500);
    EXPECT_LE(nMostQueued.load(), CZekFileWorkQueue::kMostQueued + 1);

    // A stop ends a waiting worker.
    CZekFileWorkQueue idle([&] { return bStop.load(); }, std::chrono::milliseconds(20));
    std::thread worker([&] {
        FileWorkItem taken;
        EXPECT_FALSE(idle.Take(taken));
    });
    // The stop is set before the wake-up, so a woken worker finds it. A worker that calls Take
    // later sees it as well.
    bStop = true;
    idle.WakeAll();
    worker.join();
}

// A file's generations: the one the archiving server holds is counted as
// processed, not sent; the others go with their data; a file the
// archiving server wants whole is sent without questions.
TEST_F(ZekFileDataSenderPg, AFileSendsOnlyTheGenerationsTheArchivingServerLacks)
{
    StoredFile first;
    first.data = Pattern(3000, 1);
    StoredFile second;
    second.data = Pattern(5000, 2);
    extendfs::CDataHeader header;
    Put(GenerationPath(1), Encode(first, header));
    Put(GenerationPath(2), Encode(second, header));
    // Replaces the default handler, which would claim to hold every generation asked about.
    m_Archiver.SetHandler(kJobGeneration, [](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                             Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pAsked = MessageHeader<ZekJobGenerationReq>(pRequest);
        // Asked about (operation 1): it holds the generation of time 100.
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId =
            nOperation == 1 ? (pAsked->m_lBackupTime == 100 ? 4000 : 0) : kDataRef;
        return 0;
    });
    SZekProgress progress;
    std::vector<std::string> errors;
    SZekFileJob job;
    job.pConnection = m_pConnection;
    job.nJobId = kJob;
    job.nAccountId = kAccount;
    job.nClientId = kClient;
    job.nSetId = kSet;
    job.pPathManager = &g_sPathManager;
    job.pProgress = &progress;
    job.addError = [&](const CApiError& e) { errors.push_back(e.m_sText); };
    SZekScannedFile file;
    file.nFileId = 9;
    file.nZekDirId = 3;
    file.nZekFileId = 4;
    file.sName = "report.txt";
    ZekGenerationTable table;
    // The times 100 and 200 are what the handler above tells the generations apart by.
    table[1] = {100, 0, 3000, 3000, 0, kZekStreamRegular, true};
    table[2] = {200, 0, 5000, 5000, 0, kZekStreamRegular, true};

    CZekFileProcessor processor(job);
    ASSERT_TRUE(processor.ProcessFile(nullptr, 1, 5, file, table, nullptr));
    EXPECT_TRUE(errors.empty());
    // Two processed but one sent: the generation the server holds counts as done, and its 3,000
    // bytes do not enter the sent size.
    EXPECT_EQ(progress.nProcessedFiles.load(), 2);
    EXPECT_EQ(progress.nSentFiles.load(), 1);
    EXPECT_EQ(progress.nSentSize.load(), 5000);
    // Stream() fails on more than one stream, so this also shows that the other generation was not
    // sent.
    Bytes stream = Stream();
    EXPECT_EQ(Slice(stream, stream.size() - 5000, 5000), second.data);

    // Flag 0x1: no questions, both go.
    m_Archiver.ClearRequests();
    file.nFlags = kZekScannedSendAll;
    ASSERT_TRUE(processor.ProcessFile(nullptr, 1, 5, file, table, nullptr));
    size_t nQuestions = 0;
    for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(kJobGeneration))
        nQuestions += request.nOperation == 1 ? 1 : 0;
    EXPECT_EQ(nQuestions, 0u);
    EXPECT_EQ(m_Archiver.RequestCount(kJobGeneration), 2u);
    // The same progress object serves all three calls: one file from the first and two from this
    // one.
    EXPECT_EQ(progress.nSentFiles.load(), 3);

    // A generation that cannot be read counts as a failed file.
    m_Archiver.ClearRequests();
    // The flag is still set, so the processor goes straight to the stored file of generation 2 and
    // cannot open it.
    std::filesystem::remove(Path("loc1/" + GenerationPath(2)));
    EXPECT_FALSE(processor.ProcessFile(nullptr, 1, 5, file, table, nullptr));
    EXPECT_EQ(progress.nFailedFiles.load(), 1);
    EXPECT_EQ(errors.size(), 1u);
}

// The headers of a request's generations and the delta bases they need,
// for chains with and without signatures: a base is in the table, marked
// requested only when the request names it; a missing file fails, or is
// skipped silently under option 0x40000.
TEST_F(ZekFileDataSenderPg, TheHeadersOfTheMeantGenerationsAndTheirBasesAreRead)
{
    for (bool bSigned : {false, true}) {
        SCOPED_TRACE(bSigned ? "signed" : "unsigned");
        deltachain::SChainOptions options;
        options.ids = {kAccount, kClient, kSet, 1, 5, 9};
        options.blockSize = 512;
        options.signatures = bSigned;
        options.name = "chain.bin";
        // Three generations numbered 4, 5 and 6, each later one built on the one before.
        options.firstGeneration = 4;
        const deltachain::SDeltaChain chain =
            deltachain::BuildChain(deltachain::SimilarGenerations(3000, 3, 512, 2), options);
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;

        struct Case {
            std::vector<int64_t> generations;
            std::vector<int64_t> requested;
        };
        // Asking for 6 alone must bring in 5 and 4 as bases. With 4 and 6 requested, 5 is read as
        // well but stays unrequested.
        for (const Case& c : {Case{{6}, {6}}, Case{{6, 5}, {6, 5}}, Case{{4, 6}, {4, 6}}}) {
            ZekGenerationTable table;
            std::string sName;
            CApiError error;
            ASSERT_EQ(ReadGenerationHeaders(g_sPathManager, nullptr, Key(0), c.generations, 0, sName, table, error),
                      EZekHeaderRead::kRead)
                << error.m_sText;
            EXPECT_EQ(sName, "chain.bin");
            ASSERT_EQ(table.size(), 3u);
            EXPECT_EQ(table[6].nBaseGeneration, 5);
            EXPECT_EQ(table[5].nBaseGeneration, 4);
            // 0 means no base. The first generation of the chain is of the delta kind all the
            // same.
            EXPECT_EQ(table[4].nBaseGeneration, 0);
            for (int64_t g : {4, 5, 6}) {
                EXPECT_EQ(table[g].nKind, kZekStreamDelta);
                const bool bRequested =
                    std::find(c.requested.begin(), c.requested.end(), g) != c.requested.end();
                EXPECT_EQ(table[g].bRequested, bRequested) << g;
                EXPECT_EQ(table[g].nBackupTime, chain.Find(g)->backupTime);
            }
        }
    }

    ZekGenerationTable table;
    std::string sName;
    CApiError error;
    // Generation 8 was not written. Without the option this is an error that names its path.
    EXPECT_EQ(ReadGenerationHeaders(g_sPathManager, nullptr, Key(0), {8}, 0, sName, table, error),
              EZekHeaderRead::kFailed);
    EXPECT_NE(error.m_sText.find(GenerationPath(8)), std::string::npos) << error.m_sText;
    CApiError silent;
    EXPECT_EQ(ReadGenerationHeaders(g_sPathManager, nullptr, Key(0), {8}, kZekOptionSkipMissing, sName, table,
                                    silent),
              EZekHeaderRead::kMissing);
    // Under the option the result itself tells that the file is absent, and the error stays
    // untouched.
    EXPECT_EQ(silent.m_nNumber, 0);
}

// 25,000 wanted files are asked about in scans of 10,000, 10,000 and
// 5,000, and each answered file reaches the dispatch with its table.
TEST_F(ZekFileDataSenderPg, FilesAreScannedInBatchesOfTenThousand)
{
    size_t nDispatched = 0;
    bool bTablesMatch = true;
    CZekScanBatch batch(
        m_pConnection, kJob, 3003, false,
        [&](const SZekScannedFile& file, ZekGenerationTable& table) {
            ++nDispatched;
            // Gathers the verdict over all files for one check at the end. The size is tested
            // first, so begin() is not read on an empty table.
            bTablesMatch = bTablesMatch && table.size() == 1 && table.begin()->first == file.nFileId + 1;
            return true;
        },
        {});
    for (int64_t nEntry = 1; nEntry <= 25000; ++nEntry) {
        ZekGenerationTable table;
        // The key is one more than the entry number, so a table handed over with the wrong file
        // does not match.
        table[nEntry + 1].bRequested = true;
        ASSERT_TRUE(batch.Add(nEntry, "f" + std::to_string(nEntry), std::move(table)));
    }
    // Sends the 5,000 files left over after two full scans; they would otherwise wait for the
    // batch to fill up.
    ASSERT_TRUE(batch.Flush());
    std::vector<size_t> scans;
    for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(kJobScanFile))
        scans.push_back(MessageItems<ZekJobScanFileList>(request.pMessage.get())->size());
    EXPECT_EQ(scans, (std::vector<size_t>{10000, 10000, 5000}));
    EXPECT_EQ(nDispatched, 25000u);
    EXPECT_TRUE(bTablesMatch);
}

// The archive list of a directory request: "all generations" of one entry
// or of every entry come from the directory's listing, made once; an
// entry without stored generations is reported and skipped; a list of
// its own is taken as it is.
TEST_F(ZekFileDataSenderPg, ADirectoryRequestListsTheStoredGenerationsItAsksFor)
{
    extendfs::CDataHeader header;
    // File 9 has two stored generations and file 10 has one.
    for (const auto& [nFile, nGeneration] : std::vector<std::pair<int64_t, int64_t>>{{9, 1}, {9, 2}, {10, 1}}) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, nFile, nGeneration);
        Put(sPath, Encode(StoredFile{}, header));
    }
    struct Case {
        const char* pszName;
        IdValueMap entries;
        IdValueMap expected;
        size_t nErrors;
    };
    // As an entry, -1 means every entry of the directory; within a list it means all generations.
    // Generation 7 of file 9 is not stored, yet it stays in the result because a list without -1
    // is not compared with the directory.
    const std::vector<Case> cases = {
        {"every entry", {{-1, {}}}, {{9, {1, 2}}, {10, {1}}}, 0},
        {"all of one entry", {{9, {-1}}}, {{9, {1, 2}}}, 0},
        {"a list of its own", {{9, {7}}, {10, {-1}}}, {{9, {7}}, {10, {1}}}, 0},
        {"an entry without generations", {{11, {-1}}, {10, {1}}}, {{10, {1}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DirectoryRequest request;
        request.nDirectoryNumber = 1;
        request.nDirectoryId = 5;
        request.entries = c.entries;
        std::vector<CApiError> errors;
        IdValueMap list;
        CApiError error;
        ASSERT_TRUE(BuildArchiveList(g_sPathManager, nullptr, kAccount, kClient, kSet, request, {},
                                     [&](const CApiError& e) { errors.push_back(e); }, list, error))
            << error.m_sText;
        // The order within a listing is not part of the check, so both sides are compared sorted.
        for (auto& [nEntry, generations] : list)
            std::sort(generations.begin(), generations.end());
        EXPECT_EQ(list, c.expected);
        // An entry without stored generations is reported through the callback, while the call
        // itself succeeds.
        ASSERT_EQ(errors.size(), c.nErrors);
        if (c.nErrors > 0) {
            EXPECT_EQ(errors[0].m_nNumber, KeyNumber("QVERR_GENERATIONS_NOT_FOUND"));
        }
    }
}

// A directory request end to end: every stored generation of the
// directory announced, scanned and sent; a listed file that is missing is
// skipped silently under option 0x40000 and counted as failed without it.
TEST_F(ZekFileDataSenderPg, ADirectoryRequestSendsEveryWantedGeneration)
{
    extendfs::CDataHeader header;
    for (const auto& [nFile, nGeneration] : std::vector<std::pair<int64_t, int64_t>>{{9, 1}, {9, 2}, {10, 1}}) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, nFile, nGeneration);
        StoredFile file;
        file.sName = "file" + std::to_string(nFile);
        file.data = Pattern(1000 + static_cast<size_t>(nGeneration), static_cast<unsigned>(nFile));
        Put(sPath, Encode(file, header));
    }
    {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kSet, 1, 5);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "C:\\data";
        CApiError error;
        ASSERT_TRUE(desc.Save(sDir, error)) << error.m_sText;
    }
    // Nothing is held by the server, so each question is followed by an announcement and data.
    m_Archiver.SetHandler(kJobGeneration, [](CTestZekArchiver&, Abstract_Api_Structure*,
                                             Abstract_Api_Structure* pResponse, int nOperation) {
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : kDataRef;
        return 0;
    });
    // The same request runs twice, without and with the option to skip absent files.
    for (int64_t nOptions : {int64_t{0}, kZekOptionSkipMissing}) {
        SCOPED_TRACE(nOptions);
        m_Archiver.ClearRequests();
        SZekProgress progress;
        std::vector<std::string> errors;
        SZekFileJob job;
        job.pConnection = m_pConnection;
        job.nJobId = kJob;
        job.nOptions = nOptions;
        job.nAccountId = kAccount;
        job.nClientId = kClient;
        job.nSetId = kSet;
        job.pPathManager = &g_sPathManager;
        job.pProgress = &progress;
        job.addError = [&](const CApiError& e) { errors.push_back(e.m_sText); };
        // New in each round; an announcer that remembered the directory would not send the scan
        // request counted below.
        CZekDirectoryAnnouncer announcer;
        announcer.Init(&g_sPathManager, nullptr);
        announcer.OpenSet(kJob, kAccount, kClient, kSet, false);
        CZekFileProcessor processor(job);
        DirectoryRequest request;
        request.nDirectoryNumber = 1;
        request.nDirectoryId = 5;
        // Every stored generation, and in addition generation 1 of file 11, which was not written.
        request.entries = {{-1, {}}, {11, {1}}};
        CApiError error;
        ASSERT_TRUE(ArchiveDirectoryRequest(job, announcer, nullptr, false, request,
                                            [&](const ScannedFile& file, ZekGenerationTable& table) {
                                                // The result is dropped and true returned, so a file
                                                // that fails does not end the request; failures show
                                                // up in the progress counters.
                                                processor.ProcessFile(nullptr, 1, 5, file, table, nullptr);
                                                return true;
                                            },
                                            error))
            << error.m_sText;
        EXPECT_EQ(m_Archiver.RequestCount(kJobScanDir), 1u);
        EXPECT_EQ(m_Archiver.RequestCount(kJobScanFile), 1u);
        // Three streams are recorded at once, so Stream() cannot be used; counting the last blocks
        // gives the number of streams that were completed.
        size_t nLast = 0;
        for (const Block& block : Blocks())
            nLast += block.nOperation == kZekFileDataOpLast ? 1 : 0;
        EXPECT_EQ(nLast, 3u);
        EXPECT_EQ(progress.nSentFiles.load(), 3);
        const bool bSkip = nOptions != 0;
        // The three stored generations go in both rounds; the rounds differ in file 11 alone.
        EXPECT_EQ(progress.nFailedFiles.load(), bSkip ? 0 : 1);
        EXPECT_EQ(errors.size(), bSkip ? 0u : 1u);
    }
}

}  // namespace
}  // namespace zekfiledatasender_pg
