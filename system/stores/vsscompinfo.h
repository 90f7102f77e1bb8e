// The component information file of a VSS-aware backup: a stored file whose
// content lists the components and the files that belong to them.
//
// CVssCompInfoRestorer decodes the rebuilt content of such a stored file as
// it arrives, piece by piece: it skips the stored-file header (with its
// name and ACL), takes the 16-byte MD5 signature that follows it when the
// header's file flag 0x2000 is set, removes the padding and decompresses
// the body by the header's compression code:
//   0  plain; the last byte is the count of padding bytes (at most 16) at
//      the end of the body;
//   3  blocks, each a byte b, a 16-bit little-endian length L that counts
//      the 3 header bytes, then L - 3 bytes of which the last b & 0x7f
//      (at most 16) are padding; bit 7 of b: stored as is, else
//      block-compressed (code 3);
//   4  one unit of the block compressor, of any length: it is held until
//      Finish and restored whole, into room for the header's sizes;
//   other codes: one compressed stream of that code.
// The decoded bytes are handed out with TakeOutput; VerifySignature
// compares their MD5 with the signature.
//
// ParseVssComponents turns decoded bytes into entries (little-endian): one
// version byte (not 0), then entries of three signed 32-bit numbers and
// three texts, each a 32-bit byte count and that many bytes of UTF-16LE
// (the first at most 2048 bytes).  Before the last piece it reads an entry
// only while more than 2064 bytes remain, so that a caller can present the
// unconsumed rest again with the next piece.
//
// A restorer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/compression.h"
#include "extendfs/dataheader.h"

class CApiError;
class CCharBuffer;

namespace CryptoPP {
namespace Weak1 {
class MD5;
}
}  // namespace CryptoPP

struct VssComponentEntry {
    int32_t nFirst = 0;
    int32_t nSecond = 0;
    int32_t nThird = 0;
    std::string sFirst;
    std::string sSecond;
    std::string sThird;
};

struct VssComponentList {
    uint8_t nVersion = 0;  // 0 until the first byte was read
    std::vector<VssComponentEntry> entries;
};

// Longest first text in the stream, in bytes.
constexpr uint32_t kVssFirstTextMax = 2048;
// Bytes that must remain before the last piece for an entry to be read.
constexpr int64_t kVssEntryReserve = 16 + kVssFirstTextMax;

// Parses entries from pBytes; nRemaining is the count of bytes at pBytes on
// entry and the count not consumed on return (they start at
// pBytes + consumed).  bReset empties the entry list first (the version
// stays).  False for a version byte 0 or none, a first text count above
// 2048, or (with bFinal) an entry cut short or 1 to 3 bytes left over; the
// entries read before stay.  Before the last piece an entry not complete
// within the bytes given waits for the next piece (true), so a list parses
// the same however it is cut.
bool ParseVssComponents(VssComponentList& list, const unsigned char* pBytes, int64_t& nRemaining, bool bFinal,
                        bool bReset);

class CVssCompInfoRestorer {
public:
    static constexpr size_t kSignatureSize = 16;
    static constexpr size_t kStartSize = 10240;
    static constexpr size_t kWorkSize = 131072;
    static constexpr unsigned kMaxPadding = 16;

    CVssCompInfoRestorer();
    virtual ~CVssCompInfoRestorer();
    CVssCompInfoRestorer(const CVssCompInfoRestorer&) = delete;
    CVssCompInfoRestorer& operator=(const CVssCompInfoRestorer&) = delete;

    // Starts a stream of the stored file with this header: the header
    // length to skip (DataHeaderSize, 2 x nameLength, aclLength), the
    // body's code, a fresh digest.  False without a header or when the
    // code has no decompressor (the cache's error).
    bool Begin(const extendfs::CDataHeader* pHeader, CApiError& error);
    // Feeds the next nCount bytes of the stored file.  False on a padding
    // count above 16 ("QVERR_INVALID_DATA_PADDING"), a block shorter than
    // its header and padding ("QVERR_INVALID_DATA_BLOCK_LENGTH") or a
    // decompressor error.
    bool AppendData(const unsigned char* pBytes, size_t nCount, CApiError& error);
    // The last byte was fed: the held-back padding is resolved.
    bool Finish(CApiError& error);
    // Appends every decoded byte not yet handed out to out.  After Finish
    // false when input bytes are left that form no complete block.
    bool TakeOutput(CCharBuffer& out, CApiError& error);
    // True without a signature; else the digest of every decoded byte
    // compared with it ("RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR", 0x301).
    bool VerifySignature(CApiError& error);

private:
    bool ProcessInput(CApiError& error);
    bool ProcessBlocks(CApiError& error);
    bool DecodeChunk(const unsigned char* pBytes, size_t nCount, comp::CCompression* pCompressor,
                     CApiError& error);
    // Code 4: every held byte restored as one unit.
    bool DecodeWholeUnit(CApiError& error);
    size_t Held() const { return m_Input.size() - m_nReadPos; }

    extendfs::CDataHeader m_Header;
    bool m_bHasHeader = false;
    int32_t m_nKind = 0;
    bool m_bFinal = false;
    uint64_t m_nSkip = 0;
    unsigned char m_Signature[kSignatureSize] = {};
    bool m_bSignatureTaken = false;
    std::vector<unsigned char> m_Input;
    size_t m_nReadPos = 0;
    std::vector<unsigned char> m_Output;
    std::vector<char> m_Work;
    std::unique_ptr<CryptoPP::Weak1::MD5> m_pDigest;
    int m_nDigestState = 0;  // 0 fresh, 1 updated, 2 finalised
    unsigned char m_Digest[kSignatureSize] = {};
    comp::CCompression* m_pCompressor = nullptr;
    CCompressionCache m_Cache;
};

// Hands one block of a rebuilt component information file to the restorer
// (nLength 0: the end of the data: Finish first) and parses the decoded
// bytes into the list.  Bytes the parser leaves wait at the front of out
// for the next block; with none waiting the parser is not called (a file
// that decodes to nothing yields an empty list).  False on a decoder failure (its error), an entry
// list that does not parse ("ERR_FAILED_PARSE_VSSCOMP_INFO", 0x301) or, at
// the end, a signature that does not match.
bool FeedVssComponentData(CVssCompInfoRestorer& restorer, const unsigned char* pData, size_t nLength,
                          CCharBuffer& out, VssComponentList& list, CApiError& error);
