// The zlib stream compressor (type 2): one z_stream serves whichever direction
// was started last and drains into the caller's fixed output buffer.
#include <climits>
#include <cstring>

#include "api/adler32.h"
#include "api/compression.h"
#include "qvlocale/keyerror.h"

namespace comp {

namespace {

constexpr int kLevel = 6;
constexpr const char* kCompressionErr = "RODOZIRIZ_COMPRESSION_ERR";
constexpr const char* kDecompressionErr = "RODOZIRIZ_DECOMPRESSION_ERR";

const char* ZlibText(const z_stream& stream, int nResult)
{
    if (stream.msg != nullptr)
        return stream.msg;
    const char* pszText = zError(nResult);
    return pszText != nullptr ? pszText : "zlib";
}

} // namespace

ZLIBCompression::ZLIBCompression() : CCompression(COMPRESSION_ZLIB) {}

ZLIBCompression::~ZLIBCompression()
{
    EndStream();
}

void ZLIBCompression::EndStream()
{
    if (m_nState == COMPRESSING)
        deflateEnd(&m_Stream);
    else if (m_nState == DECOMPRESSING)
        inflateEnd(&m_Stream);
    m_nState = IDLE;
}

int32_t ZLIBCompression::Produced() const
{
    return static_cast<int32_t>(reinterpret_cast<char*>(m_Stream.next_out) - m_pOut);
}

bool ZLIBCompression::ResetCompress(CApiError&)
{
    m_Stream.next_out = reinterpret_cast<Bytef*>(m_pOut);
    m_Stream.avail_out = m_nOutSize;
    return true;
}

int32_t ZLIBCompression::GetMaxCompressedLength(int32_t nLength)
{
    if (nLength < 0)
        return -1;
    const int64_t nMax = int64_t{nLength} + nLength / 64 + 16;
    return nMax > INT32_MAX ? -1 : static_cast<int32_t>(nMax);
}

// The stream is reset when it already runs in the wanted direction, else the
// other one is ended and a fresh stream started.  The run then writes to the
// start of pOut.
bool ZLIBCompression::Start(int32_t nState, char* pOut, int32_t nOutSize, CApiError& error)
{
    const bool bCompress = nState == COMPRESSING;
    const char* pszKey = bCompress ? kCompressionErr : kDecompressionErr;
    if (!CheckOutput(pOut, nOutSize, pszKey, error))
        return false;
    int nResult = Z_OK;
    if (m_nState == nState) {
        nResult = bCompress ? deflateReset(&m_Stream) : inflateReset(&m_Stream);
    } else {
        EndStream();
        std::memset(&m_Stream, 0, sizeof(m_Stream));
        // Restoring inflates the bare deflate data (negative window bits);
        // the header and the trailer are read here.
        nResult = bCompress ? deflateInit(&m_Stream, kLevel) : inflateInit2(&m_Stream, -MAX_WBITS);
        if (nResult == Z_OK)
            m_nState = nState;
    }
    if (nResult != Z_OK) {
        SetKeyError(error, 0x301, pszKey, ZlibText(m_Stream, nResult));
        return false;
    }
    // Input of an abandoned run must not be read again.
    m_Stream.next_in = nullptr;
    m_Stream.avail_in = 0;
    m_pOut = pOut;
    m_nOutSize = static_cast<uint32_t>(nOutSize);
    m_nFlush = Z_NO_FLUSH;
    m_bEnd = false;
    m_bOutputFull = false;
    m_nPart = PART_HEADER;
    m_nWrapperHave = 0;
    m_nRestoredSum = ADLER32_START;
    return ResetCompress(error);
}

// A call of one direction needs a run of that direction.
bool ZLIBCompression::Running(int32_t nState, CApiError& error)
{
    if (m_nState == nState)
        return true;
    if (nState == COMPRESSING)
        SetKeyError(error, 0x301, kCompressionErr, "no compression run started");
    else
        SetKeyError(error, 0x301, kDecompressionErr, "no decompression run started");
    return false;
}

// Hands a portion of input to the stream of a run in the given direction.
bool ZLIBCompression::Feed(int32_t nState, const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Running(nState, error) ||
        !CheckInput(pIn, nLength, nState == COMPRESSING ? kCompressionErr : kDecompressionErr, error))
        return false;
    m_Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pIn));
    m_Stream.avail_in = static_cast<uInt>(nLength);
    m_bEnd = false;
    return true;
}

// ---- compression ------------------------------------------------------------

bool ZLIBCompression::InitCompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    return Start(COMPRESSING, pOut, nOutSize, error);
}

int32_t ZLIBCompression::Deflate(int nFlush, CApiError& error)
{
    const int nResult = deflate(&m_Stream, nFlush);
    if (nResult == Z_STREAM_END)
        m_bEnd = true;
    if (nResult == Z_OK || nResult == Z_STREAM_END)
        return Produced();
    // Streaming an empty portion cannot progress; nothing is lost by that.
    if (nResult == Z_BUF_ERROR && nFlush == Z_NO_FLUSH && m_Stream.avail_in == 0)
        return Produced();
    SetKeyError(error, 0x301, kCompressionErr, ZlibText(m_Stream, nResult));
    return COMPRESSION_FAILED;
}

int32_t ZLIBCompression::Compress(const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Feed(COMPRESSING, pIn, nLength, error))
        return COMPRESSION_FAILED;
    m_nFlush = Z_NO_FLUSH;
    return Deflate(Z_NO_FLUSH, error);
}

int32_t ZLIBCompression::CompressBlock(const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Feed(COMPRESSING, pIn, nLength, error))
        return COMPRESSION_FAILED;
    m_nFlush = Z_FINISH;
    return Deflate(Z_FINISH, error);
}

int32_t ZLIBCompression::ContinueCompress(CApiError& error)
{
    if (m_bEnd)
        return COMPRESSION_DONE;
    if (!Running(COMPRESSING, error))
        return COMPRESSION_FAILED;
    // Without finish, output deflate still holds comes with the next portion.
    if (m_nFlush != Z_FINISH && m_Stream.avail_in == 0)
        return COMPRESSION_DONE;
    return Deflate(m_nFlush, error);
}

// ---- decompression ----------------------------------------------------------

bool ZLIBCompression::InitDecompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    return Start(DECOMPRESSING, pOut, nOutSize, error);
}

bool ZLIBCompression::SetDecompressOutput(char* pOut, int32_t nOutSize, CApiError& error)
{
    if (!Running(DECOMPRESSING, error) || !CheckOutput(pOut, nOutSize, kDecompressionErr, error))
        return false;
    // Only where inflate writes moves; m_bOutputFull still tells whether
    // restored data may wait inside the stream.
    m_pOut = pOut;
    m_nOutSize = static_cast<uint32_t>(nOutSize);
    return ResetCompress(error);
}

bool ZLIBCompression::TakeHeader(CApiError& error)
{
    while (m_nWrapperHave < 2 && m_Stream.avail_in != 0) {
        m_Wrapper[m_nWrapperHave++] = *m_Stream.next_in++;
        --m_Stream.avail_in;
        ++m_Stream.total_in;
    }
    if (m_nWrapperHave < 2)
        return true;
    // The checks and texts of zlib's own reading of the header.
    const unsigned nMethod = m_Wrapper[0];
    const unsigned nFlags = m_Wrapper[1];
    const char* pszWrong = nullptr;
    if ((nMethod * 256 + nFlags) % 31 != 0)
        pszWrong = "incorrect header check";
    else if ((nMethod & 0x0F) != Z_DEFLATED)
        pszWrong = "unknown compression method";
    else if ((nMethod >> 4) + 8 > MAX_WBITS)
        pszWrong = "invalid window size";
    else if (nFlags & 0x20)
        pszWrong = "need dictionary";
    if (pszWrong != nullptr) {
        SetKeyError(error, 0x301, kDecompressionErr, pszWrong);
        return false;
    }
    m_nPart = PART_DATA;
    m_nWrapperHave = 0;
    return true;
}

bool ZLIBCompression::TakeTrailer(CApiError& error)
{
    while (m_nWrapperHave < 4 && m_Stream.avail_in != 0) {
        m_Wrapper[m_nWrapperHave++] = *m_Stream.next_in++;
        --m_Stream.avail_in;
        ++m_Stream.total_in;
    }
    if (m_nWrapperHave < 4)
        return true;
    const uint32_t nStored = (uint32_t{m_Wrapper[0]} << 24) | (uint32_t{m_Wrapper[1]} << 16) |
                             (uint32_t{m_Wrapper[2]} << 8) | uint32_t{m_Wrapper[3]};
    if (nStored != m_nRestoredSum) {
        SetKeyError(error, 0x301, kDecompressionErr, "incorrect data check");
        return false;
    }
    m_nPart = PART_DONE;
    return true;
}

int32_t ZLIBCompression::Inflate(CApiError& error)
{
    if (m_nPart == PART_HEADER && !TakeHeader(error))
        return COMPRESSION_FAILED;
    if (m_nPart == PART_DATA) {
        const Bytef* pWritten = m_Stream.next_out;
        const uInt nSpaceBefore = m_Stream.avail_out;
        const int nResult = inflate(&m_Stream, Z_SYNC_FLUSH);
        m_bOutputFull = m_Stream.avail_out == 0;
        // The chunk is summed while it is still in the cache.
        m_nRestoredSum = Adler32Update(m_nRestoredSum, pWritten, static_cast<size_t>(m_Stream.next_out - pWritten));
        if (nResult == Z_STREAM_END) {
            m_nPart = PART_TRAILER;
            m_nWrapperHave = 0;
        } else if (nResult != Z_OK &&
                   // No progress with all input taken and room to write: the
                   // stream needs more input (or got none).  Not an error; the
                   // caller supplies the rest.
                   !(nResult == Z_BUF_ERROR && m_Stream.avail_in == 0 && nSpaceBefore > 0)) {
            SetKeyError(error, 0x301, kDecompressionErr, ZlibText(m_Stream, nResult));
            return COMPRESSION_FAILED;
        } else if (nResult == Z_BUF_ERROR) {
            return Produced();
        }
    }
    if (m_nPart == PART_TRAILER && !TakeTrailer(error))
        return COMPRESSION_FAILED;
    if (m_nPart == PART_DONE)
        m_bEnd = true;
    m_nFlush = Z_SYNC_FLUSH;
    return Produced();
}

int32_t ZLIBCompression::Decompress(const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Feed(DECOMPRESSING, pIn, nLength, error))
        return COMPRESSION_FAILED;
    return Inflate(error);
}

int32_t ZLIBCompression::ContinueDecompress(CApiError& error)
{
    if (m_bEnd)
        return COMPRESSION_DONE;
    if (!Running(DECOMPRESSING, error))
        return COMPRESSION_FAILED;
    // With all input taken, restored data can still wait inside the stream
    // when the last call filled the buffer: keep inflating until a call
    // produces nothing, so a portion's data is never cut short by the buffer.
    if (m_Stream.avail_in == 0 && !m_bOutputFull)
        return COMPRESSION_DONE;
    const int32_t n = Inflate(error);
    if (n == 0 && (m_bEnd || m_Stream.avail_in == 0))
        return COMPRESSION_DONE;
    return n;
}

} // namespace comp
