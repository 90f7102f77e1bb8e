// CBase64Coder: bytes to base64 text (RFC 4648, standard alphabet, "="
// padding) and back, each form kept in a buffer owned by the coder.
//
// The coder writes no line breaks (the SMTP client splits the text into lines
// itself).  Decoding skips the space and the control characters 0x07 to 0x0D
// and does not validate: a byte outside the alphabet counts as the value 62,
// and "=" in the first or second place of a group as 63.  A character with
// its top bit set decodes like the same character without it.
//
// Buffers grow in steps of 4,096 bytes and are reused by later operations of
// the same coder.  After an operation both buffers hold NUL-terminated data.
// A coder belongs to one thread at a time; the shared decoding table is built
// once, by the first Decode of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Up to four values and how many of them are real: three input bytes (count
// 1-3) when encoding, four 6-bit values (count 1-4) when decoding.
struct CBase64Group {
    unsigned char m_Values[4] = {0, 0, 0, 0};
    unsigned m_nCount = 0;
};

class CBase64Coder {
public:
    CBase64Coder() = default;
    CBase64Coder(const CBase64Coder&) = delete;
    CBase64Coder& operator=(const CBase64Coder&) = delete;
    virtual ~CBase64Coder() = default;

    // The encoded buffer becomes the base64 text of the bytes:
    // 4 * ceil(nLength / 3) characters followed by a NUL.  The input may be
    // either of the coder's own buffers (it is then copied first).
    virtual void Encode(const unsigned char* pBytes, uint64_t nLength);
    // The decoded buffer becomes the bytes of the text, followed by a NUL.
    // The text may lie in either of the coder's own buffers.
    virtual void Decode(const char* pText, uint64_t nLength);
    // Encode / Decode of a NUL-terminated text.  A null pointer (here, and
    // in Encode and Decode with a non-zero length) changes nothing.
    virtual void EncodeString(const char* pszText);
    virtual void DecodeString(const char* pszText);

    // The buffers (null before their first use) and the sizes in use.
    virtual const unsigned char* GetDecodedData() const;
    virtual const char* GetEncodedText() const;
    virtual uint64_t GetDecodedSize() const;
    virtual uint64_t GetEncodedSize() const;

    // The buffer is made to hold more than nSize bytes (its old contents are
    // not kept), is filled with zeros, and its size in use becomes 0.
    virtual void ReserveEncoded(uint64_t nSize);
    virtual void ReserveDecoded(uint64_t nSize);

    // Copies the text into the encoded buffer, leaving out skipped characters.
    virtual void SetEncodedInput(const char* pText, uint64_t nLength);
    // Copies the bytes into the decoded buffer.
    virtual void SetDecodedInput(const unsigned char* pBytes, uint64_t nLength);

    // Four characters of the group's m_nCount (1-3) bytes, padded with "=";
    // the values behind the count are not read (zero bits take their place).
    virtual void EncodeGroup(const CBase64Group& group, char* pOut) const;
    // Three bytes of four 6-bit values.
    virtual void DecodeGroup(const CBase64Group& group, unsigned char* pOut) const;
    virtual void SplitSextets(const unsigned char* pBytes, unsigned char* pSextets) const;
    virtual void JoinSextets(const unsigned char* pSextets, unsigned char* pBytes) const;
    // True for 0x07 to 0x0D and the space.
    virtual bool IsSkippedChar(char c) const;

    // Decoding table: alphabet characters (also with the top bit set) map to
    // their value, "=" to 0xFF, every other byte to 0xFE.
    static unsigned char m_DecodeTable[256];
    static std::atomic<bool> m_Init;

private:
    static void BuildDecodeTable();
    // True when the nLength bytes at p lie partly or wholly in one of the
    // coder's buffers, which an operation refills before it reads its input.
    bool IsOwnBuffer(const void* p, uint64_t nLength) const;

protected:
    // Buffers, their allocated sizes and the parts in use.
    std::unique_ptr<unsigned char[]> m_pDecoded;
    std::unique_ptr<char[]> m_pEncoded;
    uint64_t m_nDecodedCapacity = 0;
    uint64_t m_nEncodedCapacity = 0;
    uint64_t m_nDecodedSize = 0;
    uint64_t m_nEncodedSize = 0;
};
