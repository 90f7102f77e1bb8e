// The backup client's data coding, for tests and benchmarks: compression
// (zlib, LZO frames), encipherment (AES-256-CBC under the client key and the
// file's IV) and padding, in the forms the stored data carries them.
//
// A regular file's data is one stream: the compressed bytes, then padding,
// enciphered as one CBC chain from the file's IV.
//   code 0: the plain bytes, then n bytes (1 <= n <= 16) each holding n
//   code 2: a zlib stream (header, deflate, Adler-32), then the same padding
//   code 3: frames of at most 32768 plain bytes each: head byte (bit 7 the
//           payload is stored uncompressed, bits 0-6 the padding count),
//           16-bit little-endian frame length (head, payload and padding),
//           the LZO payload, padding to a multiple of 16 bytes
// A delta file's blocks are coded one by one, each enciphered from the IV
// again; the block's type byte is its code with kBlockCurrentCipher:
//   code 0 and 3: padding count byte, payload (plain or LZO), padding
//   code 2: a zlib stream and the padding of a regular file
// The ACL is enciphered from the IV by itself (its length a multiple of 16).
//
// Cipher type 1 (none) leaves the bytes as they are; the padding is the same.
// One object per thread: the compressors and ciphers have no locking.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/compression.h"
#include "api/dataencryption.h"
#include "common/bytes.h"

namespace backupclient {

constexpr uint8_t kCipherNone = 1;
constexpr uint8_t kCipherAes256 = 8;
constexpr uint8_t kCodeNone = 0;
constexpr uint8_t kCodeZlib = 2;
constexpr uint8_t kCodeLzo = 3;
// Bit of a delta block's type byte: the block's cipher is the current form.
constexpr uint8_t kBlockCurrentCipher = 0x10;
// Plain bytes of one LZO frame at most.
constexpr size_t kFramePlain = 32768;

struct SClientCipher {
    uint8_t type = kCipherAes256;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
};

// Time spent in the compressors and in the cipher (the benchmark reports
// them apart).
struct SCodecTimes {
    std::chrono::nanoseconds compress{0};
    std::chrono::nanoseconds cipher{0};
};

// Where decoded bytes go; false stops the decoder.
using PlainSink = std::function<bool(const unsigned char*, size_t)>;

// A cipher of the type keyed with the key and started at the IV; null with
// sWhy for a type other than 1 or 8.
std::unique_ptr<CEncryption> StartCipher(const SClientCipher& cipher, std::string& sWhy);

// The LZO plug-in and zlib for one thread.
class CClientCompressors {
public:
    CClientCompressors();
    ~CClientCompressors();
    CClientCompressors(const CClientCompressors&) = delete;
    CClientCompressors& operator=(const CClientCompressors&) = delete;

    // One LZO block: false with sWhy when the plug-in is missing or fails.
    bool LzoCompress(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy);
    bool LzoDecompress(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy);
    // A whole zlib stream into out (Debian zlib, level 6).
    static void ZlibCompress(const unsigned char* p, size_t n, Bytes& out);
    // Restores a whole zlib stream through the server's decompressor; the
    // stream must end exactly at n bytes.
    bool ZlibDecompress(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy);
    comp::ZLIBCompression& Zlib() { return m_Zlib; }

private:
    bool LoadLzo(std::string& sWhy);

    comp::CLibraryBlockCompression m_Lzo;
    comp::ZLIBCompression m_Zlib;
};

// Enciphers (deciphers) bytes whose length is a multiple of 16 as one chain
// from the IV.  False with sWhy.
bool EncipherWhole(const SClientCipher& cipher, Bytes& bytes, std::string& sWhy);
bool DecipherWhole(const SClientCipher& cipher, Bytes& bytes, std::string& sWhy);

// Pads to a multiple of 16 with n bytes of value n (1 to 16).
void AppendPadding(Bytes& bytes);

// One delta block: stored bytes and type byte from plain bytes.
bool EncodeBlock(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode, const Bytes& plain,
                 Bytes& stored, uint8_t& nType, std::string& sWhy, SCodecTimes* pTimes = nullptr);
// The plain bytes of one stored block of the type (enciphered with the
// cipher's type and IV).
bool DecodeBlock(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nType, const unsigned char* p,
                 size_t n, const PlainSink& sink, std::string& sWhy);

// A regular file's data stream, fed in pieces of any size.
class CDataEncoder {
public:
    CDataEncoder(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode);
    ~CDataEncoder();
    CDataEncoder(const CDataEncoder&) = delete;
    CDataEncoder& operator=(const CDataEncoder&) = delete;

    // Appends the stream bytes ready so far to out.
    bool Feed(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy);
    // The rest of the stream (padding included).
    bool Finish(Bytes& out, std::string& sWhy);
    const SCodecTimes& Times() const { return m_Times; }

private:
    bool Frame(const unsigned char* p, size_t n, std::string& sWhy);
    bool Emit(Bytes& out, bool bAll, std::string& sWhy);

    CClientCompressors& m_Codecs;
    std::unique_ptr<CEncryption> m_pCipher;
    std::string m_sStartError;
    uint8_t m_nCode;
    Bytes m_Pending;   // coded bytes not yet enciphered
    Bytes m_Frame;     // plain bytes of the next LZO frame
    struct ZState;
    std::unique_ptr<ZState> m_pZ;
    SCodecTimes m_Times;
};

// A regular file's data stream back to its plain bytes.
class CDataDecoder {
public:
    CDataDecoder(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode);
    ~CDataDecoder();
    CDataDecoder(const CDataDecoder&) = delete;
    CDataDecoder& operator=(const CDataDecoder&) = delete;

    bool Feed(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy);
    // The stream's end: the padding is checked and cut, a zlib stream must
    // have ended, no frame may be left over.
    bool Finish(const PlainSink& sink, std::string& sWhy);

private:
    bool Decoded(const unsigned char* p, size_t n, bool bLast, const PlainSink& sink, std::string& sWhy);
    bool Frames(bool bLast, const PlainSink& sink, std::string& sWhy);

    CClientCompressors& m_Codecs;
    std::unique_ptr<CEncryption> m_pCipher;
    std::string m_sStartError;
    uint8_t m_nCode;
    Bytes m_Enciphered;  // fewer than 16 bytes waiting for their block
    Bytes m_Held;        // deciphered bytes held back (the padding may be in them)
    Bytes m_Frames;      // deciphered frame bytes not yet decoded
    bool m_bZlibStarted = false;
};

}  // namespace backupclient
