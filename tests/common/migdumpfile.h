// Test support: the files of a migration export directory, written byte by
// byte from the layout (not through the server's own writer), so that a
// reader's fault and a writer's fault cannot hide each other.
//
//   MigDumpFile dump;                         // a valid client export
//   dump.nKind = 1;                           // a customer export instead
//   WriteFileBytes(sDir + "/mig_db", dump.Bytes());
//   WriteFileBytes(sDir + "/mig_resume", MigResumeHead(2, 11, 21));
//
// mig_db: the 76-byte header (flags = kind | language << 16, version, block
// count (0 unless set), index offset (76 + body length unless set), the four counts, the MD5 of bytes
// 0-43, the MD5 of the body) and the body's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "util/md5.h"

struct MigDumpFile {
    int64_t nKind = 2;
    int64_t nLanguage = 1;
    int64_t nVersion = 10;
    uint32_t nItemCount = 3;
    uint32_t nLibraryCount = 1;
    uint64_t nItemBytes = 3u * 1024 * 1024 * 1024 + 17;  // past 32 bits
    uint64_t nLibraryBytes = 4096;
    std::string sBody = std::string("block bytes");
    uint32_t nBlockCount = 0;
    int64_t nIndexOffset = -1;  // -1: 76 + the body's length
    bool bSpoilHeaderDigest = false;  // one bit of bytes 44-59 flipped
    bool bUnfinished = false;         // the body digest all zero bytes, as an export never closed leaves it

    static void Put(std::string& out, size_t nOffset, uint64_t nValue, int nWidth)
    {
        for (int i = 0; i < nWidth; ++i)
            out[nOffset + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    static void Digest(const std::string& sBytes, size_t nOffset, size_t nLength, std::string& out, size_t nAt)
    {
        Md5Context context;
        Md5ContextStart(context);
        Md5ContextAdd(context, sBytes.data() + nOffset, static_cast<uint32_t>(nLength));
        unsigned char digest[16];
        Md5ContextFinish(digest, context);
        out.replace(nAt, 16, reinterpret_cast<const char*>(digest), 16);
    }

    // The whole file.
    std::string Bytes() const
    {
        std::string out(76, '\0');
        Put(out, 0, static_cast<uint64_t>(nKind | (nLanguage << 16)), 4);
        Put(out, 4, static_cast<uint64_t>(nVersion), 4);
        Put(out, 8, nBlockCount, 4);
        Put(out, 12, nIndexOffset >= 0 ? static_cast<uint64_t>(nIndexOffset) : 76 + sBody.size(), 8);
        Put(out, 20, nItemCount, 4);
        Put(out, 24, nLibraryCount, 4);
        Put(out, 28, nItemBytes, 8);
        Put(out, 36, nLibraryBytes, 8);
        Digest(out, 0, 44, out, 44);
        if (bSpoilHeaderDigest)
            out[50] = static_cast<char>(out[50] ^ 0x01);
        if (!bUnfinished)
            Digest(sBody, 0, sBody.size(), out, 60);
        return out + sBody;
    }
};

// The first record of a resume file (52 bytes): the export kind, the
// account and the client, every other field 0.
inline std::string MigResumeHead(int32_t nKind, int32_t nAccountId, int32_t nClientId)
{
    std::string out(52, '\0');
    MigDumpFile::Put(out, 0, static_cast<uint32_t>(nKind), 4);
    MigDumpFile::Put(out, 4, static_cast<uint32_t>(nAccountId), 4);
    MigDumpFile::Put(out, 8, static_cast<uint32_t>(nClientId), 4);
    return out;
}
