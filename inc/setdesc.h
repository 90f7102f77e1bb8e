// The set description file "setdesc.dat": one backup set's id, the values of
// its root directory description and the client's and customer's encryption
// cookies, written onto removable media next to the exported data.
//
// File forms (all integers little-endian):
//   versions 4, 5: "OMBRIX" | version(4) | P(4) | record body (clear)
//   versions 6-8:  "OMBRIX" | version(4) | type(2) | P(4) | MD5 of key(16)
//                  | IV(16) | CRC-32 of bytes 10..47 (4) | CRC-32 of payload (4)
//                  | payload: the body, AES-128-CBC when type != 0 (P padded
//                  with zero bytes to a multiple of 16)
// Record body: Attribute(4) SetId(4) L1(4) Text1 Values(5x4) L2(4) Text2
//              L3(4) Text3 ClientCookie(16) CustomerCookie(16).
//
// Every failure answers false and fills the CApiError (type 769) with its
// message key and a checkpoint text naming "inc/cqvsetdesc"; file-level
// operations append the file path.  Cookies and keys never reach an error
// text.  No shared state: any thread may call, one record per thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// Error type of every failure reported here.
constexpr int32_t kSetDescErrorType = 769;
// Name of the source unit in the checkpoint texts.
constexpr const char* kSetDescSource = "inc/cqvsetdesc";
// The file's name inside its directory.
constexpr const char* kSetDescFileName = "setdesc.dat";
// Size of the fixed part of a record body (texts empty).
constexpr uint32_t kSetDescBodyFixedSize = 72;
// Header sizes of the clear (4, 5) and checked (6-8) forms.
constexpr uint32_t kSetDescClearHeaderSize = 14;
constexpr uint32_t kSetDescCheckedHeaderSize = 56;
// Load reads at most this many bytes of a file.
constexpr uint32_t kSetDescReadLimit = 32768;

struct CQvSetDesc {
    int64_t Attribute = 0;
    int64_t SetId = 0;
    std::string Text1;
    int64_t Values[5] = {0, 0, 0, 0, 0};
    std::string Text2;
    std::string Text3;
    uint8_t ClientCookie[16] = {};
    uint8_t CustomerCookie[16] = {};
    // Format version Save writes (4 to 8); Load leaves it alone.
    uint32_t Version = 7;

    // Empties the texts, zeroes numbers and cookies; keeps Version.
    void Clear();

    // Whether both stored cookies equal the given 16-byte cookies; both are
    // compared in full, in time that does not depend on where they differ.
    bool HasCookies(const uint8_t* pClientCookie, const uint8_t* pCustomerCookie) const;

    // Bytes Serialize writes: 72 plus the three text lengths.
    uint64_t GetSerializedSize() const;
    // Writes the record body into pOut (room for GetSerializedSize() bytes)
    // and returns its length.  Numbers are cut to their low 32 bits.
    uint32_t Serialize(uint8_t* pOut) const;
    // Fills the record from a body of nAvailable bytes, never reading past
    // them; a negative text length or a shortfall fails with
    // "QVERR_SHORT_DATA_READ".  The record may be partly filled on failure.
    bool Parse(const uint8_t* pIn, uint32_t nAvailable, CApiError& error);

    // Writes <directory>/setdesc.dat for Version: first to a temporary name
    // in the directory, then renamed into place (readers see the old file or
    // the new one, never a torn one).  Versions 6 to 8 with nType != 0
    // encrypt the body with the key's first 16 bytes; such a save without
    // key bytes fails with "QVERR_SETDESC_KEY_REQUIRED" and writes nothing,
    // so cookies never go to the media in clear unless the caller asks for
    // type 0.  Versions 4 and 5 ignore type and key.  Client text bytes
    // beyond what one 32-bit length holds are refused, and so is a record
    // whose file would exceed kSetDescReadLimit ("QVERR_SETDESC_TOO_LARGE":
    // Load could never read it back).
    bool Save(const char* pszDirectory, CApiError& error, uint16_t nType, const uint8_t* pKey,
              uint32_t nKeyLength) const;
    // Reads at most 32768 bytes of <directory>/setdesc.dat, checks them and
    // fills the record.  Versions 6 to 8 must carry nExpectedType and the
    // digest of the given key.
    bool Load(const char* pszDirectory, CApiError& error, uint16_t nExpectedType, const uint8_t* pKey,
              uint32_t nKeyLength);
    // Load's checks over the nRead bytes at p that were read from the file
    // sPath (named in the errors only); deciphers the payload in place and
    // reads nothing past p + nRead.
    bool Decode(uint8_t* p, uint32_t nRead, const std::string& sPath, CApiError& error, uint16_t nExpectedType,
                const uint8_t* pKey, uint32_t nKeyLength);
};

// pszDirectory, a "/" unless it ends with one, then "setdesc.dat".
std::string GetSetDescPath(const char* pszDirectory);

// The version field (first 10 bytes), not judged.
bool ReadSetDescVersion(const char* pszDirectory, uint32_t& nVersion, CApiError& error);
// The encryption type (first 12 bytes): the field for versions 6 to 8, 0 for
// 4 and 5; other versions fail with "QVERR_VERSION_MISMATCH" (version, 7).
bool ReadSetDescEncryptionType(const char* pszDirectory, uint16_t& nType, CApiError& error);

// Checks a version 6 to 8 header and deciphers its payload in place.
// pCursor points at file offset 10 inside a buffer whose readable bytes from
// the cursor on are nAvailable; on success it points at the payload and
// nPayloadLength holds P.  A P that runs past nAvailable fails with
// "QVERR_SHORT_DATA_READ" before anything is read beyond the buffer.
bool CheckSetDescHeader(uint8_t*& pCursor, uint32_t nAvailable, uint32_t& nPayloadLength, CApiError& error,
                        uint16_t nExpectedType, const uint8_t* pKey, uint32_t nKeyLength);
