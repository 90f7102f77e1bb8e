// A backup client's stored-file streams, for tests and benchmarks: what the
// client sends for one file (the version 23 data header, the UTF-16LE name,
// the enciphered ACL and the data coded as clientcodec.h describes), and
// the decoder of the client stream a restorer gives back (header,
// signature, ACL, then the data of a regular file or, for a delta-coded
// file, each entry's block behind its 6-byte prefix: type byte, cipher
// type, 32-bit little-endian stored size).
//
// A regular file's data is one coded stream.  A file that will get deltas
// is sent as a master in blocks (a delta file of flag 0x8000 without
// previous generation), and each later generation as a delta on the
// previous one (flag 0x4000), both laid out by the delta-chain generator
// (common/deltachain/) with the blocks coded by the client: a delta keeps
// its master's IV, as the delta readers require.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "clientcodec.h"
#include "common/bytes.h"
#include "extendfs/dataheader.h"

namespace backupclient {

// One file as the client describes it.
struct SClientFile {
    std::string sName;            // UTF-8 leaf name, stored UTF-16LE
    int64_t nModifyTime = 0;      // seconds since 1970
    uint32_t nAttributes = 0;
    Bytes acl;                    // plain ACL; padded and enciphered into the stream
    int64_t nBackupTime = 1700000000;
    SClientCipher cipher;         // the client key and this file's IV
    uint8_t nCode = kCodeZlib;    // compression of the data (regular) or of the blocks (delta)
    uint64_t nHeaderFlags = 0;    // further header flags (kHeaderAccountKey, kHeaderZeroKey)
};

// The previous generation a delta is coded on.
struct SDeltaBase {
    int64_t nGeneration = 0;
    int64_t nBackupTime = 0;
    std::array<unsigned char, 16> iv{};
    Bytes plain;
};

// Header flags (fileFlags) that say which key enciphers a file's data: the
// account's key (what an account-wide library entry needs) or the key of
// 32 zero bytes (what a system-wide entry needs); without either the
// client's own key.
constexpr uint64_t kHeaderAccountKey = 0x1;
constexpr uint64_t kHeaderZeroKey = 0x1000;

// The keys a client deciphers its files with.
struct SClientKeys {
    std::array<unsigned char, 32> client{};
    std::array<unsigned char, 32> account{};
};
// The key the header's flags name.
std::array<unsigned char, 32> KeyForHeaderFlags(const SClientKeys& keys, uint64_t nFileFlags);

// Plain bytes per block of a delta-coded file.
constexpr size_t kClientBlockSize = 32768;

// A fresh IV (from the system's random source).
std::array<unsigned char, 16> FreshIv();

// A Windows file time (100-ns ticks since 1601) of seconds since 1970.
uint64_t WindowsFileTime(int64_t nUnixSeconds);

// The head of a regular file's stream: data header (size nSize), name,
// enciphered ACL.
bool RegularStreamHead(const SClientFile& file, uint64_t nSize, Bytes& out, std::string& sWhy);
// A regular file's whole stream.
bool EncodeRegularStream(CClientCompressors& codecs, const SClientFile& file, const Bytes& plain, Bytes& out,
                         std::string& sWhy, SCodecTimes* pTimes = nullptr);
// A master (pBase null) or a delta on pBase as generation nGeneration; a
// delta takes the base's IV.
bool EncodeDeltaStream(CClientCompressors& codecs, const SClientFile& file, const Bytes& plain,
                       const SDeltaBase* pBase, int64_t nGeneration, Bytes& out, std::string& sWhy,
                       SCodecTimes* pTimes = nullptr, size_t nBlockSize = kClientBlockSize);
// The same of n plain bytes at p (a buffer or a mapped file).
bool EncodeDeltaStream(CClientCompressors& codecs, const SClientFile& file, const unsigned char* p, size_t n,
                       const SDeltaBase* pBase, int64_t nGeneration, Bytes& out, std::string& sWhy,
                       SCodecTimes* pTimes = nullptr, size_t nBlockSize = kClientBlockSize);

// Turns a client stream (restorer output type 2) back into the file's
// bytes, fed in pieces of any size.
class CClientStreamDecoder {
public:
    // Every file deciphered with the one key.
    CClientStreamDecoder(CClientCompressors& codecs, const std::array<unsigned char, 32>& key);
    // The key chosen by the header's flags (KeyForHeaderFlags).
    CClientStreamDecoder(CClientCompressors& codecs, const SClientKeys& keys);
    ~CClientStreamDecoder();
    CClientStreamDecoder(const CClientStreamDecoder&) = delete;
    CClientStreamDecoder& operator=(const CClientStreamDecoder&) = delete;

    bool Feed(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy);
    // The stream must have ended at a whole part, with as many bytes as the
    // header's file size.
    bool Finish(const PlainSink& sink, std::string& sWhy);

    const extendfs::CDataHeader& Header() const { return m_Header; }
    // The ACL deciphered, its padding cut (valid once the data began).
    const Bytes& Acl() const { return m_Acl; }
    uint64_t PlainBytes() const { return m_nPlain; }

private:
    enum class Part { Header, Signature, Acl, Data, Blocks };
    bool Step(const PlainSink& sink, std::string& sWhy);
    SClientCipher Cipher(uint8_t nType) const;

    CClientCompressors& m_Codecs;
    SClientKeys m_Keys;
    bool m_bByFlags = false;
    Part m_Part = Part::Header;
    Bytes m_Buffer;
    extendfs::CDataHeader m_Header;
    Bytes m_Acl;
    std::unique_ptr<CDataDecoder> m_pData;
    uint64_t m_nPlain = 0;
};

// The whole stream at once.
bool DecodeClientStream(CClientCompressors& codecs, const std::array<unsigned char, 32>& key, const Bytes& stream,
                        Bytes& plain, std::string& sWhy, extendfs::CDataHeader* pHeader = nullptr);

}  // namespace backupclient
