// The client registration file "reg.qv" of a seeded initial backup set: it
// names the client that produced the set (cookie, client key field, client
// number) behind a header with a key digest, an IV and two CRC-32 values;
// the payload is AES-128-CBC enciphered when the encryption type is not 0.
// A file without the magic is a bare payload in clear.
//
// File layout (integers little-endian):
//   0  14  magic "OMBRIX INITIAL"      38 16  IV (random, also in clear)
//   14  2  version 1                    54  4  CRC-32 of bytes 16 to 53
//   16  2  encryption type              58  4  CRC-32 of the stored payload
//   18  4  payload length P             62  P  payload
//   22 16  key digest (MD5 of the key)
// Payload: client key field (32), cookie (16), client number and a zero
// byte, zeros up to P = that length rounded up to a multiple of 16.
//
// Every failure is a false result and a filled CApiError (type 0x301, the
// key's number and text, a checkpoint of the unit "system/cqvregno", the
// file's path).  Cookies, keys and digests never reach an error text; they
// are compared in constant time.  Reads never look past the bytes read: a
// payload length beyond them, or a payload too short to hold the cookie and
// a client number, is refused ("QVERR_SHORT_DATA_READ").  Save writes a
// temporary file in the directory and renames it into place.
// No shared state: a record belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CApiError;

// The directory, a "/" appended when it does not end with one, then "reg.qv".
std::string GetRegFilePath(const char* pszDirectory);

// Zeroes the nLength bytes of pBuffer, then reads at most nLength bytes of
// the file; nLength becomes the count read.
bool ReadRegFile(const char* pszPath, unsigned char* pBuffer, uint32_t& nLength, CApiError& err);

// The encryption type of the directory's registration file: the type field
// when the magic is present (the version must be 1), 0 without the magic.
bool ReadRegEncryptionType(const char* pszDirectory, int16_t& nType, CApiError& err);

class CQvRegNo {
public:
    static constexpr size_t kBufferSize = 2048;
    static constexpr size_t kHeaderSize = 62;
    // The longest client number whose file fits the buffer.
    static constexpr size_t kMaxClientNumberLength = 1935;
    // Bytes of the client number the reader takes from the file.
    static constexpr size_t kReadClientNumberLength = 25;

    // Every byte member and the type zero, the client number empty.
    CQvRegNo();
    // Wipes the key and the cookie.
    ~CQvRegNo();

    // With type, key bytes and a non-zero length: the type, the first
    // min(length, 32) key bytes, their MD5; otherwise all three zero.
    void SetKey(int16_t nType, const unsigned char* pKey, size_t nLength);
    // The first min(length, 32) bytes, zero padded (null: all zero).  A key
    // field set here is what Save writes.
    void SetClientKey(const unsigned char* pBytes, size_t nLength);
    // The first min(length, 16) bytes, zero padded (null: all zero).
    void SetClientCookie(const unsigned char* pBytes, size_t nLength);
    // The text, or empty for null.
    void SetClientNumber(const char* pszNumber);

    // True when the directory's registration file belongs to the client
    // this record describes (cookie and client number, the type and key
    // digest of the header).
    bool Check(const char* pszDirectory, CApiError& err) const;

    // Checks the header whose version field pCursor points at (file offset
    // 14; nRemaining bytes read from there on) against the record and
    // deciphers the payload in place; on success pCursor points at the
    // payload and nRemaining is P.  nType receives the file's type.
    bool CheckHeader(unsigned char*& pCursor, uint32_t& nRemaining, int16_t& nType, CApiError& err) const;

    // Writes the directory's registration file for the record.  Refuses a
    // client number over kMaxClientNumberLength bytes.  Without a key field
    // from SetClientKey the cookie fills the field's first 16 bytes, so that
    // the file passes Check of the same client.
    bool Save(const char* pszDirectory, CApiError& err) const;

    int16_t EncryptionType;
    unsigned char Key[32];
    unsigned char KeyDigest[16];
    unsigned char ClientCookie[16];
    unsigned char ClientKey[32];
    std::string ClientNumber;

private:
    bool m_bClientKeySet = false;
};
