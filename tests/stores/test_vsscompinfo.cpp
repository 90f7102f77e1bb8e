// The decoder of a VSS component information file as it arrives in
// pieces, and the resumable parser of its component entries.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "api/compression.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "system/stores/vsscompinfo.h"
#include "util/charbuffer.h"

namespace vsscompinfo_test {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The digest buffer is sized at 16 bytes up front because CalculateDigest writes a full MD5 digest
// to the pointer it is given. Tests hash the restored data, not the stored body, so padding and
// block heads are outside the signature.
Bytes Md5(const Bytes& data)
{
    Bytes digest(16);
    CryptoPP::Weak::MD5().CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

// A stored file of that kind: header with a 3-character name and a 5-byte
// ACL, the signature when given, then the body.
struct StoredFile {
    extendfs::CDataHeader header;
    Bytes bytes;
};

// Assembles the file in the order the restorer reads it: encoded header, name, ACL, optional
// signature, body. nKind goes into compressionType and selects the decoding: the tests use 0 for a
// plain padded body, 3 for stored blocks and compressor codes for the rest. A null pSignature
// leaves out both the flag and the bytes, so the two always agree.
StoredFile MakeFile(int nKind, const Bytes& body, const Bytes* pSignature)
{
    StoredFile file;
    extendfs::InitDataHeader(file.header);
    file.header.encryptionType = 1;
    file.header.compressionType = static_cast<uint8_t>(nKind);
    file.header.nameLength = 3;
    file.header.aclLength = 5;
    file.header.secondEncryptionType = file.header.encryptionType;
    if (pSignature != nullptr)
        file.header.fileFlags |= extendfs::kFileFlagSigned;
    // Encode needs room for the largest header and returns the length it used. The second resize
    // cuts the buffer to that length, so the name bytes follow the header directly.
    file.bytes.resize(extendfs::MaxDataHeaderSize());
    const int n = file.header.Encode(file.bytes.data(), static_cast<unsigned>(file.bytes.size()), false);
    file.bytes.resize(static_cast<size_t>(n));
    // Three UTF-16 characters take 6 bytes and the ACL 5, giving the filler 0xA0 to 0xAA. The
    // count has to match nameLength and aclLength above, or the signature and body would start at
    // the wrong offset.
    for (int i = 0; i < 6 + 5; ++i)  // name (UTF-16) and ACL
        file.bytes.push_back(static_cast<unsigned char>(0xA0 + i));
    if (pSignature != nullptr)
        file.bytes.insert(file.bytes.end(), pSignature->begin(), pSignature->end());
    file.bytes.insert(file.bytes.end(), body.begin(), body.end());
    return file;
}

struct Decoded {
    // True once the whole file was decoded. A signature mismatch leaves it true and shows only in
    // bVerified, so tests can tell a broken stream from a wrong digest.
    bool bOk = false;
    bool bVerified = false;
    Bytes output;
    CApiError error;
};

// Feeds the file in pieces cut at the given positions, taking the output
// after every piece.
Decoded Decode(const StoredFile& file, const std::vector<size_t>& cuts)
{
    Decoded result;
    CVssCompInfoRestorer restorer;
    CCharBuffer out;
    if (!restorer.Begin(&file.header, result.error))
        return result;
    size_t nFrom = 0;
    // Cuts must be in ascending order, since nTo - nFrom is unsigned. The file size is added as
    // the last end, so an empty list feeds the file in one piece, and a cut at 0 or at the size
    // adds an empty piece.
    std::vector<size_t> ends = cuts;
    ends.push_back(file.bytes.size());
    for (size_t nTo : ends) {
        // The same out buffer is passed each time and is read only after the loop, so it gathers
        // the output of all pieces.
        if (!restorer.AppendData(file.bytes.data() + nFrom, nTo - nFrom, result.error) ||
            !restorer.TakeOutput(out, result.error))
            return result;
        nFrom = nTo;
    }
    // Finish can release data held back until the end is known, such as the tail of a plain body
    // that might be padding. The output therefore has to be taken once more after it.
    if (!restorer.Finish(result.error) || !restorer.TakeOutput(out, result.error))
        return result;
    result.bOk = true;
    result.output.assign(out.m_pData, out.m_pData + out.m_nUsedLength);
    result.bVerified = restorer.VerifySignature(result.error);
    return result;
}

// Plain body: the data, then p bytes of padding whose last byte is p.
Bytes Padded(const Bytes& data, unsigned nPadding)
{
    // Padded(kData, 7) appends seven bytes of value 7. With 0 nothing is appended, and the decoder
    // would then take the last data byte for the padding count.
    Bytes body = data;
    for (unsigned i = 0; i < nPadding; ++i)
        body.push_back(static_cast<unsigned char>(nPadding));
    return body;
}

// A stored block: its head byte (bit 7 and the padding), its length, the
// data and the padding.
void AddStoredBlock(Bytes& body, const Bytes& data, unsigned nPadding)
{
    // The length counts the 3 head bytes, the data and the padding, and is stored low byte first.
    // For 20 data bytes and 4 of padding it is 27, so the block starts 0x84, 0x1B, 0x00.
    const size_t nLength = 3 + data.size() + nPadding;
    body.push_back(static_cast<unsigned char>(0x80 | nPadding));
    body.push_back(static_cast<unsigned char>(nLength & 0xff));
    body.push_back(static_cast<unsigned char>(nLength >> 8));
    body.insert(body.end(), data.begin(), data.end());
    // The filler is 0xEE and not the count, so the padding length can be learned only from the
    // head byte, unlike in a plain body.
    body.insert(body.end(), nPadding, 0xEE);
}

const Bytes kData = Text("component list bytes: 0123456789 abcdefghijklmnopqrstuvwxyz");

TEST(VssCompInfoRestorer, EverySplitOfAPlainOrABlockStreamGivesTheWholeFeedsOutput)
{
    const Bytes signature = Md5(kData);
    Bytes blocks;
    // Two blocks, one with padding and one without, show that padding is dropped at the end of a
    // block in mid-stream and that the next block starts right after it.
    AddStoredBlock(blocks, Bytes(kData.begin(), kData.begin() + 20), 4);
    AddStoredBlock(blocks, Bytes(kData.begin() + 20, kData.end()), 0);
    const StoredFile files[] = {MakeFile(0, Padded(kData, 7), &signature), MakeFile(3, blocks, &signature)};
    for (const StoredFile& file : files) {
        const Decoded whole = Decode(file, {});
        ASSERT_TRUE(whole.bOk) << whole.error.m_sText;
        EXPECT_EQ(whole.output, kData);
        EXPECT_TRUE(whole.bVerified);
        // Every cut, in the header, the signature or the body; and one byte
        // at a time.
        for (size_t nCut = 0; nCut <= file.bytes.size(); ++nCut) {
            const Decoded split = Decode(file, {nCut});
            ASSERT_TRUE(split.bOk) << nCut << ": " << split.error.m_sText;
            EXPECT_EQ(split.output, kData) << nCut;
            EXPECT_TRUE(split.bVerified) << nCut;
        }
        std::vector<size_t> each;
        for (size_t i = 1; i < file.bytes.size(); ++i)
            each.push_back(i);
        EXPECT_EQ(Decode(file, each).output, kData);
    }
}

TEST(VssCompInfoRestorer, TheSignatureMustMatchWhenTheHeaderAnnouncesOne)
{
    Bytes wrong = Md5(kData);
    // Flipping one bit of the last digest byte makes a comparison that stops short of the full 16
    // bytes miss the difference.
    wrong[15] ^= 1;
    const Decoded mismatch = Decode(MakeFile(0, Padded(kData, 1), &wrong), {10});
    ASSERT_TRUE(mismatch.bOk);
    EXPECT_FALSE(mismatch.bVerified);
    EXPECT_TRUE(HasKey(mismatch.error, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"));
    // Without the flag nothing is compared.
    const Decoded unsigned_ = Decode(MakeFile(0, Padded(kData, 1), nullptr), {});
    ASSERT_TRUE(unsigned_.bOk);
    EXPECT_TRUE(unsigned_.bVerified);
    EXPECT_EQ(unsigned_.output, kData);
}

TEST(VssCompInfoRestorer, PlainPaddingOfUpToSixteenBytesIsDropped)
{
    const struct {
        unsigned nPadding;
        bool bOk;
        size_t nOutput;
    } cases[] = {
        // A last byte of 0 is no padding: every byte is data.
        {0, true, kData.size()},
        {16, true, kData.size()},
        {17, false, 0},
    };
    for (const auto& c : cases) {
        Bytes body = Padded(kData, c.nPadding);
        // Without this extra 0 the body would end in the 'z' of kData, whose value 122 would be
        // read as a padding count above 16 and fail.
        if (c.nPadding == 0)
            body.push_back(0);
        const Decoded result = Decode(MakeFile(0, body, nullptr), {40});
        EXPECT_EQ(result.bOk, c.bOk) << c.nPadding;
        if (c.bOk) {
            Bytes expected = kData;
            if (c.nPadding == 0)
                expected.push_back(0);
            EXPECT_EQ(result.output, expected) << c.nPadding;
        } else {
            EXPECT_TRUE(HasKey(result.error, "QVERR_INVALID_DATA_PADDING")) << result.error.m_sText;
        }
    }
}

TEST(VssCompInfoRestorer, MalformedBlocksEndTheWalk)
{
    // Padding above 16; a length below its header and padding (which would
    // never be consumed); a block of 3 bytes at the very end stays
    // unprocessed, so the stream is incomplete.
    Bytes tooMuchPadding;
    // The head byte becomes 0x91: bit 7 plus a padding of 17, one more than allowed. The length
    // field itself is consistent with the contents.
    AddStoredBlock(tooMuchPadding, kData, 17);
    Bytes shortBlock;
    AddStoredBlock(shortBlock, kData, 0);
    // This head claims 5 bytes of padding and a length of 6, but 3 head bytes and 5 of padding
    // already need 8. Ten bytes are present, more than the claimed 6, so the failure comes from
    // the length and not from missing data.
    shortBlock.insert(shortBlock.end(), {0x85, 0x06, 0x00, 1, 2, 3, 4, 5, 6, 7});
    Bytes emptyLast;
    AddStoredBlock(emptyLast, kData, 0);
    emptyLast.insert(emptyLast.end(), {0x80, 0x03, 0x00});
    const struct {
        const char* pszCase;
        const Bytes& body;
        // Null means that only the failure is checked, not which error is reported.
        const char* pszKey;
    } cases[] = {
        {"padding 17", tooMuchPadding, "QVERR_INVALID_DATA_PADDING"},
        {"length 6 with padding 5", shortBlock, "QVERR_INVALID_DATA_BLOCK_LENGTH"},
        {"3-byte last block", emptyLast, nullptr},
    };
    for (const auto& c : cases) {
        const Decoded result = Decode(MakeFile(3, c.body, nullptr), {});
        EXPECT_FALSE(result.bOk) << c.pszCase;
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(result.error, c.pszKey)) << c.pszCase << ": " << result.error.m_sText;
        }
    }
}

TEST(VssCompInfoRestorer, AStreamOfAnyOtherCodeGoesThroughItsDecompressor)
{
    CCompressionCache cache;
    CApiError error;
    comp::CCompression* pZlib = cache.Get(comp::COMPRESSION_ZLIB, error);
    ASSERT_NE(pZlib, nullptr) << error.m_sText;
    std::vector<char> window(4096);
    ASSERT_TRUE(pZlib->InitCompress(window.data(), static_cast<int32_t>(window.size()), error));
    Bytes body;
    int32_t n = pZlib->CompressBlock(reinterpret_cast<const char*>(kData.data()), static_cast<int32_t>(kData.size()),
                                     error);
    // Each call leaves n compressed bytes in the window, or returns COMPRESSION_DONE when nothing
    // is left. The window is reused, so its bytes are copied to the body before ResetCompress and
    // the next ContinueCompress.
    while (n != comp::COMPRESSION_DONE) {
        ASSERT_GE(n, 0) << error.m_sText;
        body.insert(body.end(), window.begin(), window.begin() + n);
        ASSERT_TRUE(pZlib->ResetCompress(error));
        n = pZlib->ContinueCompress(error);
    }
    const Bytes signature = Md5(kData);
    const StoredFile file = MakeFile(comp::COMPRESSION_ZLIB, body, &signature);
    // The cuts fall before the first byte, one byte into the compressed body and one byte before
    // its end, so the decompressor has to carry its state over a piece of a single byte.
    for (size_t nCut : {size_t{0}, file.bytes.size() - body.size() + 1, file.bytes.size() - 1}) {
        const Decoded result = Decode(file, {nCut});
        ASSERT_TRUE(result.bOk) << nCut << ": " << result.error.m_sText;
        EXPECT_EQ(result.output, kData) << nCut;
        EXPECT_TRUE(result.bVerified) << nCut;
    }
}

// Code 4: the body is one unit of the block compressor, whatever its length
// and however it arrives (the media writer's 131,072-byte pieces, or all at
// once); it restores to more than the work buffer holds.  A unit that
// restores to more than the header's sizes allow fails.
TEST(VssCompInfoRestorer, ACodeFourUnitOfAnyLengthIsRestoredWholeAtTheEnd)
{
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    Bytes plain;
    for (size_t i = 0; plain.size() < 2000000; ++i) {
        // Multiplying and reducing modulo 100003 gives scattered but repeatable numbers: 0, 56132,
        // 12261 with a 64-bit size_t. They keep the text from compressing so far that the unit
        // would fit into two work buffers.
        const Bytes line = Text("component " + std::to_string(i * 2654435761u % 100003) + " file path\n");
        plain.insert(plain.end(), line.begin(), line.end());
    }
    CCompressionCache cache;
    CApiError error;
    comp::CCompression* pLzo = cache.Get(comp::COMPRESSION_LZO_ALT, error);
    ASSERT_NE(pLzo, nullptr) << error.m_sText;
    // The room is sized for the worst case, so the single CompressBlock call below yields the
    // complete unit.
    std::vector<char> room(static_cast<size_t>(pLzo->GetMaxCompressedLength(static_cast<int32_t>(plain.size()))));
    ASSERT_TRUE(pLzo->InitCompress(room.data(), static_cast<int32_t>(room.size()), error)) << error.m_sText;
    const int32_t nUnit = pLzo->CompressBlock(reinterpret_cast<const char*>(plain.data()),
                                              static_cast<int32_t>(plain.size()), error);
    ASSERT_GT(nUnit, 0) << error.m_sText;
    const Bytes unit(room.begin(), room.begin() + nUnit);
    ASSERT_GT(unit.size(), 2 * CVssCompInfoRestorer::kWorkSize) << "the unit must span pieces";
    const Bytes signature = Md5(plain);
    struct Case {
        const char* pszWhat;
        size_t nPiece;        // 0: all at once
        uint64_t nHeaderSize; // the header's two size fields
        bool bSound;
    } cases[] = {
        {"pieces of 131,072 bytes", CVssCompInfoRestorer::kWorkSize, plain.size(), true},
        {"all at once", 0, plain.size(), true},
        {"sizes too small", CVssCompInfoRestorer::kWorkSize, plain.size() - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        StoredFile file = MakeFile(comp::COMPRESSION_LZO_ALT, unit, &signature);
        // The sizes are set after MakeFile has encoded the header, so the file's bytes do not
        // carry them. They take effect through the header that Decode passes to Begin.
        file.header.fileSize = c.nHeaderSize;
        file.header.streamSize = c.nHeaderSize;
        std::vector<size_t> cuts;
        // The test of nPiece stands in the condition because a step of 0 would never end the loop.
        // Cuts are counted from the start of the file, so the first piece also holds the header,
        // name, ACL and signature.
        for (size_t n = c.nPiece; c.nPiece != 0 && n < file.bytes.size(); n += c.nPiece)
            cuts.push_back(n);
        const Decoded result = Decode(file, cuts);
        ASSERT_EQ(result.bOk, c.bSound) << result.error.m_sText;
        if (c.bSound) {
            // Comparing inside EXPECT_TRUE makes a failure print the two sizes instead of some two
            // million bytes.
            EXPECT_TRUE(result.output == plain) << result.output.size() << " of " << plain.size();
            EXPECT_TRUE(result.bVerified) << result.error.m_sText;
        } else {
            EXPECT_EQ(result.error.m_nNumber, KeyNumber("RODOZIRIZ_DECOMPRESSION_ERR")) << result.error.m_sText;
        }
    }
    comp::SetPluginDirectory("");
}

// ---- component entries

void AddU32(Bytes& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Writes the length in bytes, not characters, and then each char widened to two bytes, low byte
// first. Nothing is decoded: "\xc3\xa4" becomes the two units 0x00C3 and 0x00A4.
void AddWide(Bytes& out, const std::string& s)
{
    AddU32(out, static_cast<uint32_t>(2 * s.size()));
    for (char c : s) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
}

// An entry takes 24 bytes (three numbers and three length fields) plus two per character, so the
// texts "a", "b" and "c" give 30. The numbers a, a + 1 and -a differ for the values used, which
// exposes swapped fields.
void AddEntry(Bytes& out, int32_t a, const std::string& s1, const std::string& s2, const std::string& s3)
{
    AddU32(out, static_cast<uint32_t>(a));
    AddU32(out, static_cast<uint32_t>(a + 1));
    AddU32(out, static_cast<uint32_t>(-a));
    AddWide(out, s1);
    AddWide(out, s2);
    AddWide(out, s3);
}

// Feeds the list in pieces of nPiece bytes as a caller does: the bytes
// not consumed are presented again in front of the next piece.
bool ParseInPieces(const Bytes& stream, size_t nPiece, VssComponentList& list)
{
    Bytes pending;
    size_t nFrom = 0;
    for (;;) {
        const size_t nTo = std::min(stream.size(), nFrom + nPiece);
        pending.insert(pending.end(), stream.begin() + nFrom, stream.begin() + nTo);
        nFrom = nTo;
        const bool bFinal = nFrom == stream.size();
        // Goes in as the number of bytes presented and comes back as the number not consumed.
        // Those lie at the end of pending, so the erase below drops what is in front of them.
        int64_t nRemaining = static_cast<int64_t>(pending.size());
        // The same list is passed for every piece because it remembers the version: the version
        // byte is consumed once and is not expected again in front of later pieces.
        if (!ParseVssComponents(list, pending.data(), nRemaining, bFinal, false))
            return false;
        pending.erase(pending.begin(), pending.end() - nRemaining);
        if (bFinal)
            return true;
    }
}

TEST(VssComponents, PiecesOfAnySizeGiveTheEntriesOfTheWholeList)
{
    // The braces make one byte of value 2, the version; parentheses would make two zero bytes.
    Bytes stream{2};
    AddEntry(stream, 7, "Writer", std::string(1200, 'w'), "C:\\data");
    // A first text of 1024 characters takes 2048 bytes, one less than the length
    // MalformedListsFail expects to be refused.
    AddEntry(stream, -3, std::string(1024, 'x'), "", "files \xc3\xa4");
    AddEntry(stream, 9, "", "", "");
    VssComponentList whole;
    int64_t nRemaining = static_cast<int64_t>(stream.size());
    ASSERT_TRUE(ParseVssComponents(whole, stream.data(), nRemaining, true, false));
    EXPECT_EQ(nRemaining, 0);
    EXPECT_EQ(whole.nVersion, 2);
    ASSERT_EQ(whole.entries.size(), 3u);
    EXPECT_EQ(whole.entries[0].nFirst, 7);
    EXPECT_EQ(whole.entries[0].nSecond, 8);
    EXPECT_EQ(whole.entries[0].nThird, -7);
    EXPECT_EQ(whole.entries[0].sFirst, "Writer");
    EXPECT_EQ(whole.entries[0].sThird, "C:\\data");
    EXPECT_EQ(whole.entries[1].sFirst, std::string(1024, 'x'));
    // The stream is 4563 bytes long, so 5000 delivers it in one final piece, while 2064 and 2065
    // lie on either side of the reserve.
    for (size_t nPiece : {1, 7, 2064, 2065, 5000}) {
        VssComponentList list;
        ASSERT_TRUE(ParseInPieces(stream, nPiece, list)) << nPiece;
        ASSERT_EQ(list.entries.size(), 3u) << nPiece;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(list.entries[i].nThird, whole.entries[i].nThird) << nPiece;
            EXPECT_EQ(list.entries[i].sSecond, whole.entries[i].sSecond) << nPiece;
            EXPECT_EQ(list.entries[i].sThird, whole.entries[i].sThird) << nPiece;
        }
    }
    // A reset drops the entries and keeps the version.
    int64_t nNone = 0;
    // No bytes are presented, yet the call succeeds because the version is already known. A fresh
    // list given nothing fails, as the "no version" case shows.
    EXPECT_TRUE(ParseVssComponents(whole, stream.data(), nNone, true, true));
    EXPECT_TRUE(whole.entries.empty());
    EXPECT_EQ(whole.nVersion, 2);
}

TEST(VssComponents, BeforeTheLastPieceAnEntryIsReadOnlyBeyondTheReserve)
{
    // An entry longer than the bytes held waits for the next piece.
    Bytes longEntry{1};
    AddEntry(longEntry, 1, "a", std::string(1500, 'b'), "c");
    VssComponentList waiting;
    // The version byte is consumed, leaving 2065 bytes. That is beyond the reserve, but the entry
    // needs 24 + 2 * 1502 = 3028, so it stays unread and the call still succeeds.
    int64_t nHeldLong = 2066;
    ASSERT_TRUE(ParseVssComponents(waiting, longEntry.data(), nHeldLong, false, false));
    EXPECT_TRUE(waiting.entries.empty());
    EXPECT_EQ(nHeldLong, 2065);
    nHeldLong = static_cast<int64_t>(longEntry.size()) - 1;
    // Resumes after the version byte, which the list already holds, with the complete entry and
    // the last-piece flag set.
    ASSERT_TRUE(ParseVssComponents(waiting, longEntry.data() + 1, nHeldLong, true, false));
    ASSERT_EQ(waiting.entries.size(), 1u);
    EXPECT_EQ(waiting.entries[0].sSecond, std::string(1500, 'b'));

    // A version byte and then 2064 or 2065 bytes holding one short entry.
    for (size_t nHeld : {2064, 2065}) {
        Bytes stream{1};
        AddEntry(stream, 1, "a", "b", "c");
        const size_t nEntry = stream.size() - 1;
        // Zeros fill the stream to exactly nHeld bytes after the version. At 2065 the 30-byte
        // entry is read and 2035 bytes remain, below the reserve, so the zeros are not read as
        // empty entries.
        stream.resize(1 + nHeld, 0);
        VssComponentList list;
        int64_t nRemaining = static_cast<int64_t>(stream.size());
        ASSERT_TRUE(ParseVssComponents(list, stream.data(), nRemaining, false, false)) << nHeld;
        EXPECT_EQ(list.entries.size(), nHeld == 2064 ? 0u : 1u);
        EXPECT_EQ(nRemaining, static_cast<int64_t>(nHeld == 2064 ? nHeld : nHeld - nEntry));
    }
}

TEST(VssComponents, MalformedListsFail)
{
    Bytes longFirst{1};
    AddU32(longFirst, 1);
    AddU32(longFirst, 2);
    AddU32(longFirst, 3);
    AddU32(longFirst, 2049);
    // Room for the 2049 bytes and for two zero length fields after them, so the list does not fail
    // for want of data.
    longFirst.resize(longFirst.size() + 2049 + 8, 0);
    Bytes cutShort{1};
    AddEntry(cutShort, 1, "abc", "def", "ghi");
    // Drops the high byte of the last character, leaving the final text one byte short of its
    // length field.
    cutShort.pop_back();
    Bytes trailing{1};
    AddEntry(trailing, 1, "abc", "def", "ghi");
    trailing.insert(trailing.end(), {0, 0, 0});
    const struct {
        const char* pszCase;
        Bytes stream;
        // Entries still in the list after the failure: those parsed before the bad part are kept,
        // hence 1 for the trailing bytes.
        size_t nEntries;
    } cases[] = {
        {"version 0", {0, 1, 2}, 0},
        {"no version", {}, 0},
        {"first text of 2049 bytes", longFirst, 0},
        {"entry cut short", cutShort, 0},
        {"three bytes after an entry", trailing, 1},
    };
    for (const auto& c : cases) {
        VssComponentList list;
        int64_t nRemaining = static_cast<int64_t>(c.stream.size());
        // The last-piece flag is set, so an incomplete entry is a failure here and not a reason to
        // wait for more.
        EXPECT_FALSE(ParseVssComponents(list, c.stream.data(), nRemaining, true, false)) << c.pszCase;
        EXPECT_EQ(list.entries.size(), c.nEntries) << c.pszCase;
    }
}

TEST(VssComponents, TheFeedDecodesAndParsesAFileBlockByBlock)
{
    Bytes list{1};
    AddEntry(list, 11, std::string(1000, 'n'), std::string(1500, 's'), "flags");
    AddEntry(list, 12, "second", "x", "");
    const Bytes signature = Md5(list);
    // A body of padding only restores to nothing, so its signature is the digest of empty input.
    const Bytes emptySignature = Md5(Bytes{});
    const struct {
        const char* pszCase;
        Bytes body;
        const Bytes* pSignature;
        const char* pszKey;
    } cases[] = {
        {"a signed list", Padded(list, 3), &signature, nullptr},
        // Nothing decoded is nothing to parse: an empty list, not a failure.
        {"a body of padding only", Padded(Bytes{}, 4), &emptySignature, nullptr},
        {"version byte 0", Padded(Bytes{0, 1, 2, 3}, 1), nullptr, "ERR_FAILED_PARSE_VSSCOMP_INFO"},
        {"a wrong signature", Padded(list, 3), &kData, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
    };
    for (const auto& c : cases) {
        Bytes wrongLength;
        const Bytes* pSignature = c.pSignature;
        // The address of kData only marks the case. The signature field is 16 bytes long, so the
        // first 16 bytes of kData stand in it as a digest that does not match.
        if (pSignature == &kData) {
            wrongLength = Bytes(kData.begin(), kData.begin() + 16);
            pSignature = &wrongLength;
        }
        const StoredFile file = MakeFile(0, c.body, pSignature);
        CVssCompInfoRestorer restorer;
        CCharBuffer out;
        VssComponentList entries;
        CApiError error;
        ASSERT_TRUE(restorer.Begin(&file.header, error));
        bool bOk = true;
        // Stops at the first failure, so the error checked below is the one that call reported.
        for (size_t nFrom = 0; bOk && nFrom < file.bytes.size(); nFrom += 100)
            bOk = FeedVssComponentData(restorer, file.bytes.data() + nFrom,
                                       std::min<size_t>(100, file.bytes.size() - nFrom), out, entries, error);
        // A call with no data marks the end of the file. Only then can the held-back bytes be
        // released, the entries within the reserve be parsed and the signature be judged.
        if (bOk)
            bOk = FeedVssComponentData(restorer, nullptr, 0, out, entries, error);
        EXPECT_EQ(bOk, c.pszKey == nullptr) << c.pszCase << ": " << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszCase << ": " << error.m_sText;
            continue;
        }
        // The feed leaves unparsed bytes in out for the next call, so an empty buffer shows that
        // the parser consumed the whole output.
        EXPECT_EQ(out.m_nUsedLength, 0u) << c.pszCase;
        if (c.pSignature == &emptySignature) {
            EXPECT_TRUE(entries.entries.empty());
            continue;
        }
        ASSERT_EQ(entries.entries.size(), 2u);
        EXPECT_EQ(entries.entries[0].sFirst, std::string(1000, 'n'));
        EXPECT_EQ(entries.entries[0].sThird, "flags");
        EXPECT_EQ(entries.entries[1].nFirst, 12);
        EXPECT_EQ(out.m_nUsedLength, 0u);
    }
}

}  // namespace vsscompinfo_test
