// The rewrite of one stored generation whose data the client stored
// uncompressed (compression code 0) into a zlib stream (code 2), on the
// server alone: cipher, key, IV and signature stay, since the signature is a
// digest of the decoded data, which does not change.  A delta generation is
// rewritten block by block and only its uncompressed blocks are compressed.
//
// The new file is written through the stored-file writer under a temporary
// name and committed over the old one; a stop, a failed read or write or a
// failed commit leaves the old file as it was and no temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/compression.h"
#include "api/encryptioncache.h"

class CApiError;
class IStoppableErrorHolder;
struct SFileKeySlots;

namespace extendfs {
class CExtendFSManager;
struct CDataHeader;
}

// What a rewrite did.
struct SRecompressResult {
    bool bRewritten = false;   // false: the file qualified not (already compressed, library link)
    uint64_t nFlags = 0;       // the source's
    uint64_t nProtectedSize = 0;
    int64_t nOldSize = 0;
    int64_t nNewSize = 0;
};

class CStoredFileRecompressor {
public:
    // Stop and errors go to the owner (the writer's commit reports to it
    // too); keys selects the data key by the file's flags; nGroup is the
    // storage group of new files.  All must outlive the object.
    CStoredFileRecompressor(IStoppableErrorHolder* pOwner, extendfs::CExtendFSManager* pFS, const SFileKeySlots& keys,
                            long nGroup);

    // Called with each progress text (at most once a second); may be empty.
    void SetProgress(std::function<void(const std::string&)> fnProgress) { m_fnProgress = std::move(fnProgress); }

    // Rewrites the generation at the logical path when its header says code
    // 0 and no library link; true with bRewritten false when it does not
    // qualify.  False with the error (checkpoint texts appended) on any
    // failure; the old file then stays.  The header is written again as
    // version 23 (an 8-bit name widened); name, ACL and signature are copied.
    // Regular data is decoded, compressed and enciphered again as one chain
    // from the IV (the last block padded to the cipher's block); a delta
    // generation block by block, only its code-0 blocks compressed, each from
    // the IV, with new sizes, checksums and block info.  Bad padding
    // ("QVERR_INVALID_DATA_PADDING") and a missing account key are failures.
    bool RecompressFile(const std::string& sPath, SRecompressResult& result, CApiError& error);

    // The source of the checkpoint texts of this unit.
    static constexpr const char* kSource = "../../activity/csyscompress";

private:
    struct SRewrite;
    bool Write(SRewrite& rewrite, const void* pData, size_t nLength, CApiError& error);
    bool CopyHead(SRewrite& rewrite, CApiError& error);
    bool RecompressRegularData(SRewrite& rewrite, CApiError& error);
    bool RecompressDeltaData(SRewrite& rewrite, CApiError& error);
    // Appends compressor output to the block buffer, writing each full
    // 64 KiB block enciphered.
    bool Drain(SRewrite& rewrite, int32_t nProduced, CApiError& error);
    bool StopRequested(CApiError& error);
    bool ProgressDue();
    void Checkpoint(CApiError& error, int nPoint);

    IStoppableErrorHolder* m_pOwner;
    extendfs::CExtendFSManager* m_pFS;
    const SFileKeySlots& m_Keys;
    long m_nGroup;
    std::function<void(const std::string&)> m_fnProgress;
    int64_t m_nLastProgress = 0;

    CEncryptionCache m_Ciphers;
    CCompressionCache m_Compressors;
    std::vector<unsigned char> m_Input;
    std::vector<char> m_CompOut;
    std::vector<unsigned char> m_Block;
};
