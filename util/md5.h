// MD5 message digests (RFC 1321), for the challenge-response logins of the
// mail client.  Two forms compute the same standard digest:
//
// - class MD5: streaming input (bytes, a FILE handle or an input stream),
//   finalize, then the digest as 16 raw bytes or 32 lower-case hexadecimal
//   digits;
// - the plain context functions Md5ContextStart / Md5ContextAdd /
//   Md5ContextFinish, on which the mail client builds HMAC-MD5 (RFC 2104).
//
// Misuse (adding after finalize, finalizing twice, asking for the digest
// before finalize) writes a message to the standard error stream and changes
// nothing.  No internal locking: one thread at a time per object or context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>

struct Md5Context {
    uint32_t m_State[4];
    uint32_t m_Count[2]; // message bits modulo 2^64, low word first
    unsigned char m_Buffer[64];
};

// Starts a digest: bit count 0 and the initial state words.
void Md5ContextStart(Md5Context& context);
// Adds nLength bytes to the message.
void Md5ContextAdd(Md5Context& context, const void* pInput, uint32_t nLength);
// Pads and finishes the message, writes the 16-byte digest, then overwrites
// the whole context with zeros.
void Md5ContextFinish(unsigned char* pDigest, Md5Context& context);

class MD5 {
public:
    MD5();
    // Start, add the whole source, finalize.  The FILE form closes the file.
    explicit MD5(FILE* pFile);
    explicit MD5(std::istream& stream);

    void update(const unsigned char* pInput, uint32_t nLength);
    // Reads 1,024-byte portions until a read returns nothing, then closes the
    // file.  A null handle adds nothing.
    void update(FILE* pFile);
    // Reads portions of up to 1,024 bytes while the stream has no error or end.
    void update(std::istream& stream);

    void finalize();

    // New 16-byte array with the digest (release with delete[]); before
    // finalize, a null pointer.
    unsigned char* raw_digest() const;
    // New text of 32 lower-case hexadecimal digits and a terminating zero
    // (release with delete[]); before finalize, a new empty text.
    char* hex_digest() const;

    friend std::ostream& operator<<(std::ostream& stream, MD5 context);

private:
    Md5Context m_Context;
    unsigned char m_Digest[16];
    unsigned char m_bFinalized;
};
