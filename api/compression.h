// Block compressors of stored backup data and the per-owner registry that
// hands out one compressor per compression type code.
//
// A compressor writes into a fixed output buffer that belongs to the caller.
// The usual loop: InitCompress / InitDecompress once with the buffer; then per
// portion of input Compress / CompressBlock / Decompress, use the produced bytes
// at the start of the buffer, ResetCompress, and ContinueCompress /
// ContinueDecompress (with ResetCompress after every used chunk) until the
// answer is -1 (or 0 for a copying compression run).
//
// A reader that restores into its final memory need not copy each chunk out
// of a fixed buffer: SetDecompressOutput between the calls points the next
// chunk at the place in the destination where it belongs, and the compressor
// writes it there.
//
// Produced lengths: >= 0 bytes at the start of the output buffer, -1 nothing
// more comes, -2 an error has been set on the CApiError (type 0x301).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "ombrixapi/apierror.h"

class CPlatformLibraryLoader;

namespace comp {

// Type codes as stored with the data (only the low four bits count).
enum : int32_t {
    COMPRESSION_NONE = 0,
    COMPRESSION_ZLIB = 2,
    COMPRESSION_LZO = 3,
    COMPRESSION_LZO_ALT = 4,
};

constexpr int32_t COMPRESSION_DONE = -1;
constexpr int32_t COMPRESSION_FAILED = -2;

class CCompression {
public:
    explicit CCompression(int32_t nType) : m_nType(nType) {}
    virtual ~CCompression() = default;
    CCompression(const CCompression&) = delete;
    CCompression& operator=(const CCompression&) = delete;

    // Starts a compression run writing into pOut (nOutSize bytes, > 0).
    virtual bool InitCompress(char* pOut, int32_t nOutSize, CApiError& error) = 0;
    // Streams a portion of input (more may follow).
    virtual int32_t Compress(const char* pIn, int32_t nLength, CApiError& error) = 0;
    // The last (or only) portion of input: the run is finished with it.
    virtual int32_t CompressBlock(const char* pIn, int32_t nLength, CApiError& error) = 0;
    // The next chunk lands at the start of the output buffer again (both
    // directions).
    virtual bool ResetCompress(CApiError& error) = 0;
    // The next chunk from input still pending.
    virtual int32_t ContinueCompress(CApiError& error) = 0;
    virtual bool InitDecompress(char* pOut, int32_t nOutSize, CApiError& error) = 0;
    virtual int32_t Decompress(const char* pIn, int32_t nLength, CApiError& error) = 0;
    // The next chunk of restored data, -1 when done.
    virtual int32_t ContinueDecompress(CApiError& error) = 0;
    // Moves the output of the decompression run started by InitDecompress:
    // the next chunk (of Decompress or ContinueDecompress) lands at the start
    // of pOut, at most nOutSize (> 0) bytes, and ResetCompress rewinds to
    // pOut from then on.  The run goes on where it stood: the restored bytes
    // and the chunk ends are those of the unmoved buffer whenever every
    // chunk's room is the same, so a caller may point each chunk straight at
    // its place in the destination.  False, with the error set, without a
    // run or with a bad buffer (the output is then unchanged).
    virtual bool SetDecompressOutput(char* pOut, int32_t nOutSize, CApiError& error) = 0;
    virtual int32_t GetType() const { return m_nType; }
    virtual bool IsBlockBased() const = 0;
    // The largest output that nLength input bytes can give (-1: unknown).
    virtual int32_t GetMaxCompressedLength(int32_t nLength) = 0;

protected:
    // Argument checks shared by the compressors: false with pszKey set (its
    // argument names what is wrong).  An output buffer must hold at least one
    // byte: an empty one would end the caller's loop with input unwritten.
    static bool CheckOutput(const char* pOut, int32_t nOutSize, const char* pszKey, CApiError& error);
    static bool CheckInput(const char* pIn, int32_t nLength, const char* pszKey, CApiError& error);

    int32_t m_nType;
};

// The stream operations every compressor overrides.
#define QV_COMPRESSION_OPERATIONS                                                  \
    bool InitCompress(char* pOut, int32_t nOutSize, CApiError& error) override;    \
    int32_t Compress(const char* pIn, int32_t nLength, CApiError& error) override; \
    int32_t CompressBlock(const char* pIn, int32_t nLength, CApiError& error) override; \
    bool ResetCompress(CApiError& error) override;                                 \
    int32_t ContinueCompress(CApiError& error) override;                           \
    bool InitDecompress(char* pOut, int32_t nOutSize, CApiError& error) override;  \
    int32_t Decompress(const char* pIn, int32_t nLength, CApiError& error) override; \
    int32_t ContinueDecompress(CApiError& error) override;                         \
    bool SetDecompressOutput(char* pOut, int32_t nOutSize, CApiError& error) override

// Type 0: copies the input in chunks of at most the output size.
class EmptyCompression : public CCompression {
public:
    EmptyCompression() : CCompression(COMPRESSION_NONE) {}

    QV_COMPRESSION_OPERATIONS;
    bool IsBlockBased() const override { return false; }
    int32_t GetMaxCompressedLength(int32_t nLength) override { return nLength; }

private:
    struct Direction {
        char* pOutStart = nullptr;
        char* pWrite = nullptr;
        const char* pPending = nullptr;
        int32_t nPending = 0;
        int32_t nOutSize = 0;
    };
    // Makes the input pending in a started direction.
    static bool Offer(Direction& dir, const char* pIn, int32_t nLength, const char* pszKey, CApiError& error);
    static int32_t CopyChunk(Direction& dir);

    Direction m_Compress;
    Direction m_Decompress;
};

// Type 2: zlib stream format (header and Adler-32 trailer), deflate level 6.
// Restoring runs zlib's inflate on the deflate data only and reads the
// header and the trailer itself: the Adler-32 of the restored bytes is
// summed by Adler32Update (api/adler32.h) over each chunk as it is written,
// the same check several times faster.  Errors carry zlib's texts.
class ZLIBCompression : public CCompression {
public:
    ZLIBCompression();
    ~ZLIBCompression() override;

    QV_COMPRESSION_OPERATIONS;
    bool IsBlockBased() const override { return false; }
    // nLength + nLength / 64 + 16 (-1 for a negative length).
    int32_t GetMaxCompressedLength(int32_t nLength) override;

    // True once the stream being compressed or restored has reached its end
    // (the Adler-32 trailer was written or checked).  A reader that runs out
    // of input before this is true holds a truncated stream.
    bool HasStreamEnded() const { return m_bEnd; }

private:
    enum State : int32_t { IDLE = 0, COMPRESSING = 1, DECOMPRESSING = 2 };

    bool Start(int32_t nState, char* pOut, int32_t nOutSize, CApiError& error);
    bool Running(int32_t nState, CApiError& error);
    bool Feed(int32_t nState, const char* pIn, int32_t nLength, CApiError& error);
    int32_t Deflate(int nFlush, CApiError& error);
    int32_t Inflate(CApiError& error);
    // The stream header and the trailer of a restoring run, taken from the
    // input as far as it goes; false with the error set when they are wrong.
    bool TakeHeader(CApiError& error);
    bool TakeTrailer(CApiError& error);
    int32_t Produced() const;
    void EndStream();

    char* m_pOut = nullptr;
    uint32_t m_nOutSize = 0;
    int32_t m_nFlush = Z_NO_FLUSH;
    int32_t m_nState = IDLE;
    bool m_bEnd = false;
    // The last inflate filled the output buffer: more restored data may wait
    // inside the stream even when all input has been taken.
    bool m_bOutputFull = false;
    z_stream m_Stream{};
    // Where a restoring run stands: the two header bytes, the deflate data,
    // the four trailer bytes, done.
    enum Part : int32_t { PART_HEADER = 0, PART_DATA = 1, PART_TRAILER = 2, PART_DONE = 3 };
    int32_t m_nPart = PART_HEADER;
    unsigned char m_Wrapper[4] = {};   // header or trailer bytes taken so far
    uint32_t m_nWrapperHave = 0;
    uint32_t m_nRestoredSum = 1;       // Adler-32 of the bytes restored so far
};

// Types 3 and 4: whole blocks through the outside LZO plug-in.
class CLibraryBlockCompression : public CCompression {
public:
    explicit CLibraryBlockCompression(int32_t nType = COMPRESSION_LZO);
    ~CLibraryBlockCompression() override;

    // Loads the plug-in (closing one loaded before) and binds its entry
    // points; "RODOZIRIZ_LZOPNOTAVAILABLE_ERR" when that fails.
    bool Load(const char* pszPath, CApiError& error);
    bool IsLoaded() const { return m_pLoader != nullptr; }

    QV_COMPRESSION_OPERATIONS;
    bool IsBlockBased() const override { return true; }
    int32_t GetMaxCompressedLength(int32_t nLength) override;

    // The plug-in's entry points (C linkage).
    using PFN_Init = int (*)();
    using PFN_GetMaxCompLen = int (*)(int);
    using PFN_GetError = const char* (*)(int);
    using PFN_Compress = int (*)(void*, char*, uint32_t*, const char*, uint32_t);
    using PFN_InitContext = void* (*)();
    using PFN_CloseContext = void (*)(void*);

private:
    void Unload();
    bool InitOutput(char* pOut, int32_t nOutSize, const char* pszKey, char*& pKeep, int32_t& nKeep,
                    CApiError& error);
    // One whole block through the plug-in's "Compress" or "Decompress".
    int32_t RunBlock(PFN_Compress pfnRun, void* pContext, char* pOut, int32_t nOutSize, const char* pIn,
                     int32_t nLength, const char* pszKey, CApiError& error);

    void* m_pCompressContext = nullptr;
    void* m_pDecompressContext = nullptr;
    char* m_pCompressOut = nullptr;
    int32_t m_nCompressOutSize = 0;
    char* m_pDecompressOut = nullptr;
    int32_t m_nDecompressOutSize = 0;
    std::unique_ptr<CPlatformLibraryLoader> m_pLoader;
    PFN_GetMaxCompLen m_pfnGetMaxCompLen = nullptr;
    PFN_GetError m_pfnGetError = nullptr;
    PFN_Compress m_pfnCompress = nullptr;
    PFN_Compress m_pfnDecompress = nullptr;
    PFN_InitContext m_pfnInitCompress = nullptr;
    PFN_InitContext m_pfnInitDecompress = nullptr;
    PFN_CloseContext m_pfnCloseCompress = nullptr;
    PFN_CloseContext m_pfnCloseDecompress = nullptr;
};

// Restores one whole unit of a block compressor (a regular file's data of
// code 4 is one such unit, whatever its length; a stream compressor:
// "RODOZIRIZ_DECOMPRESSION_ERR").  out is given room for
// nRestored bytes, the largest restored length the caller's file allows
// (at least one byte, at most INT32_MAX: "RODOZIRIZ_DECOMPRESSION_ERR"
// above); the compressor restores into it and out is cut to the bytes
// restored.  A unit that restores to more than nRestored fails with the
// compressor's error.  Memory that cannot be had: "QVERR_NOT_ENOUGH_MEMORY"
// with the room.  The compressor's output stays pointed at out: a caller
// starts its next run with InitDecompress.
bool DecompressWholeUnit(CCompression& compressor, const char* pIn, int32_t nLength, uint64_t nRestored,
                         std::vector<char>& out, CApiError& error);

// The file name of the LZO plug-in.
inline constexpr const char* kBlockPluginFile = "libqvcomp_lzo.so";

// The directory plug-ins are loaded from (process-wide).  Empty (the default):
// the plain file name, which the dynamic loader resolves through its search
// path (LD_LIBRARY_PATH, the program's run path, the system directories).
void SetPluginDirectory(const std::string& sDirectory);
std::string GetPluginDirectory();
// The path the registry loads the LZO plug-in from.
std::string GetBlockPluginPath();

} // namespace comp

// One per owning object: one compressor per code's low four bits, made on
// first request and kept until Clear or destruction.  No locking: one owner,
// one thread at a time.
class CCompressionCache {
public:
    CCompressionCache() = default;
    ~CCompressionCache() { Clear(); }
    CCompressionCache(const CCompressionCache&) = delete;
    CCompressionCache& operator=(const CCompressionCache&) = delete;

    // Null with the error set for a refused code (1, 5-15) or a plug-in that
    // cannot be loaded; nothing is cached then.
    comp::CCompression* Get(int32_t nCode, CApiError& error);
    void Clear() { m_Map.clear(); }
    size_t Size() const { return m_Map.size(); }

private:
    std::map<int32_t, std::unique_ptr<comp::CCompression>> m_Map;
};
