// The packed argument buffer of a director request and its response: the
// values a leaf's remote director sends and the director node's executor
// answers with, one after another, without tags or alignment:
//
//   int32    4 bytes, most significant first
//   flag     an int32 holding 1 or 0
//   int64    the low 32 bits, then the high 32 bits, each most significant
//            byte first
//   text     the characters and one NUL, no length in front
//   bytes    n raw bytes (n fixed, or carried by an int32 before them)
//   error    int32 level - 1, int32 category, int32 number, text
//
// A cursor starts on the length field that stands directly in front of a
// buffer of kDirectorArgBufferSize bytes (the layout of both director
// request records, and of DirectorArgBuffer below) and writes or reads from
// the buffer's start.  Readers never consult the length: a value beyond
// the bytes received reads as zero from the zero-filled buffer, and no read
// passes the buffer's end (a text without its NUL ends there).  Writers
// never pass it either: a value that does not fit is not written and marks
// the cursor as overflowed (Overflowed), which the caller must treat as a
// refusal before anything is sent.  One cursor belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ombrixapi/apierror.h"

constexpr int32_t kDirectorArgBufferSize = 32800;

// A length field with its buffer, laid out as the records carry them.
struct DirectorArgBuffer {
    int32_t nLength = 0;
    char abBuffer[kDirectorArgBufferSize] = {};
};
static_assert(offsetof(DirectorArgBuffer, abBuffer) == offsetof(DirectorArgBuffer, nLength) + sizeof(int32_t),
              "the buffer follows its length field");

struct DirectorArgCursor {
    unsigned char* pPosition = nullptr;   // the next byte written or read
    unsigned char* pEnd = nullptr;        // one past the buffer
    int32_t* pLengthField = nullptr;
    int32_t nCount = 0;                   // bytes written so far + 4
    bool bOverflow = false;               // a value did not fit

    // Bytes between the position and the buffer's end.
    int64_t Remaining() const { return pEnd - pPosition; }
    bool Overflowed() const { return bOverflow; }
};

// position := the buffer's start (the byte after the length field),
// count := 4.  For packing and unpacking alike.
void DirectorArgBegin(DirectorArgCursor& cursor, int32_t& nLengthField);
// Stores count - 4 into the length field (host order).  Packing only.
void DirectorArgEnd(DirectorArgCursor& cursor);

void DirectorArgPutInt(DirectorArgCursor& cursor, int32_t nValue);
void DirectorArgPutFlag(DirectorArgCursor& cursor, bool bValue);
void DirectorArgPutInt64(DirectorArgCursor& cursor, int64_t nValue);
// A null text is packed as an empty one.
void DirectorArgPutString(DirectorArgCursor& cursor, const char* pszText);
void DirectorArgPutString(DirectorArgCursor& cursor, const std::string& sText);
void DirectorArgPutBytes(DirectorArgCursor& cursor, const void* pBytes, int64_t nCount);
void DirectorArgPutError(DirectorArgCursor& cursor, const CApiError& error);

// Sign-extended.
int64_t DirectorArgGetInt(DirectorArgCursor& cursor);
// Zero-extended.
int64_t DirectorArgGetUInt(DirectorArgCursor& cursor);
int64_t DirectorArgGetInt64(DirectorArgCursor& cursor);
// Any value but 0 is true.
bool DirectorArgGetFlag(DirectorArgCursor& cursor);
// Copies at most nSize - 1 characters and a NUL (only the NUL when nSize
// is below 2) and skips the rest of the packed text up to and including
// its NUL.
void DirectorArgGetString(DirectorArgCursor& cursor, char* pBuffer, size_t nSize);
// The same into a string of at most nSize - 1 characters.
std::string DirectorArgGetString(DirectorArgCursor& cursor, size_t nSize);
// Copies n bytes; bytes past the buffer's end read as zero.
void DirectorArgGetBytes(DirectorArgCursor& cursor, void* pBuffer, int64_t nCount);
// Unpacks an error and sets the target to it (always overwritten).
void DirectorArgGetError(DirectorArgCursor& cursor, CApiError& error);

// Longest error text an unpacked error keeps.
constexpr size_t kDirectorErrorTextLimit = 2047;
// The reader's buffer of a text when the code table names none.
constexpr size_t kDirectorTextBuffer = 1024;
