// The check of one stored generation against its signature, on the server
// alone: the header is decoded, a library link followed to its library
// file, and every data byte read, decrypted with the key the flags select
// and decompressed under the file's framing; the MD5 digest of the decoded
// data must equal the 16 decrypted signature bytes at the file's end.
//
// Framings of the decoded data:
// - regular data, code 0: one cipher chain; the last decrypted byte is the
//   padding count (at most 16);
// - regular data, code 3: consecutive sub-blocks with a 3-byte head (bit 7
//   of byte 0: stored, else LZO; bits 0-6: padding count p; bytes 1-2:
//   total length T, head included, little-endian); a sub-block that crosses
//   a 64 KiB chunk end is carried into the next chunk, and one still
//   incomplete at the data's end is left out (the digest then differs);
// - regular data, code 4: one unit of the block compressor, read whole;
// - regular data, any other code: one compressor stream;
// - delta data: the blocks of the rebuilt file, each decrypted from the IV
//   afresh; codes 0 and 3 start with a padding count byte, code 4 holds
//   sub-blocks (an unfinished last one left out), any other code
//   is a compressor stream of its own.
// The digest is plain MD5 or, with header flag 0x20, the MD5 over the MD5s
// of consecutive 64 KiB pieces.
//
// One validator per thread: it owns its buffers, cipher and compressor
// caches.  It only reads; what follows from a failure is its caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/compression.h"
#include "api/encryptioncache.h"
#include "extendfs/dataheader.h"
#include "group/groupfilechecker.h"
#include "util/md5.h"

class CApiError;
class CBasicPathManager;
class IStoppableErrorHolder;
class QvDataReaderRef;
struct SFileKeySlots;
struct StoredFileKey;

// The signature digest: plain MD5 (piece size 0) or MD5 over the MD5s of
// consecutive pieces of nPiece bytes, the last partial piece included when
// it holds a byte.
class CFileSignatureCalculator {
public:
    explicit CFileSignatureCalculator(uint32_t nPiece = 0) { Reset(nPiece); }
    void Reset(uint32_t nPiece);
    void Add(const void* pData, size_t nLength);
    // The digest; the object must be Reset before further use.
    void Finish(unsigned char digest[16]);

private:
    uint32_t m_nPiece = 0;
    uint32_t m_nInPiece = 0;
    Md5Context m_Outer;
    Md5Context m_Inner;
};

// What the check of a generation found out about it (its own header's
// values, even when a library link was followed).
struct SValidatedGeneration {
    uint64_t nFlags = 0;
    int64_t nNextLink = 0;
    int64_t nLibraryId = 0;
    uint64_t nProtectedSize = 0;
    int64_t nStoredSize = 0;
    bool bHeaderRead = false;
    // The generation's own header as read (valid with bHeaderRead).
    extendfs::CDataHeader header;
    // The check failed because a library file the link leads to could not
    // be opened (the error is the opening's).
    bool bLibraryUnopened = false;
    // Filled for a valid generation with delta information.
    bool bHasDeltaRecord = false;
    ValidatedDeltaInfo deltaRecord;
};

// The one rule by which a failed check may remove stored data (the system
// validation, the daily administration's walk and the client-driven
// validation): a catalogue message (kind 1) that proves the
// stored bytes wrong, a stored file that ends before the length its header
// announces among them (extendfs/announceddata.h: its size says so).  Never damage: a failure that is only reported (no
// signature, a stop, exhausted memory, a missing account key, no LZO
// plug-in), a failure to read what is stored (a short read or an early end
// of the header, name, ACL, signature, data or delta tables, a failed read
// or seek, a missing file or open: such failures say nothing about the
// data), read errors of the system, database errors and exceptions.
bool IsProvenValidationDamage(const CApiError& error);

// Whether a failed check failed to read what is stored and may pass when it
// is read again (an I/O hiccup): a short read or early end, a failed read,
// seek or open, or a system error other than ENOENT.  Absence (ENOENT,
// "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR") has a rule of its own
// (storedabsence.h).  Callers read such a generation once more and report
// it when it fails again; it is never removed for it.
bool IsValidationReadFailure(const CApiError& error);

class CStoredFileValidator {
public:
    // Input and output buffer sizes.
    static constexpr int32_t kInputSize = 65536;
    static constexpr int32_t kOutputSize = 131072;
    static constexpr uint32_t kDigestPiece = 65536;
    // The source of the checkpoint texts of this unit.
    static constexpr const char* kSource = "../../activity/csysvalidation";

    // pOwner: stop requests (may be null: never stopped); keys and ids select
    // the library folders and data keys.  All outlive the validator.
    CStoredFileValidator(IStoppableErrorHolder* pOwner, CBasicPathManager* pPathManager, const SFileKeySlots& keys,
                         int64_t nAccountId, int64_t nClientId);
    ~CStoredFileValidator();
    CStoredFileValidator(const CStoredFileValidator&) = delete;
    CStoredFileValidator& operator=(const CStoredFileValidator&) = delete;

    // Called with each progress text (at most once a second); may be empty.
    void SetProgress(std::function<void(const std::string&)> fnProgress) { m_fnProgress = std::move(fnProgress); }
    // True at most once a wall-clock second, and only with a progress
    // function: the caller's own progress texts share the validator's clock.
    bool ProgressDue();
    // The decompressed bytes digested since the last call (the progress
    // reports' count); the count starts again from 0.
    int64_t TakeDecodedBytes();

    // Checks the generation of key, open in pHolder (one reference is taken
    // and released by the check; the path names it in errors).  True when
    // it is valid; false with the error and checkpoint texts.
    bool CheckStoredFile(const StoredFileKey& key, const std::string& sPath, QvDataReaderRef* pHolder,
                         SValidatedGeneration& out, CApiError& error);

    // The framings over bytes already decrypted, feeding the digest through
    // the compressor's output buffer (the validator's own).  pInput of
    // DecompressSegments is the validator's input buffer or any buffer of
    // nLength bytes; bytes of an incomplete last sub-block move to its start
    // and their number is returned in nCarried.
    bool DecompressAndDigest(CFileSignatureCalculator& digest, const char* pInput, int32_t nLength,
                            comp::CCompression* pCompressor, CApiError& error);
    bool DecompressPaddedBlock(CFileSignatureCalculator& digest, const char* pInput, int32_t nLength,
                           comp::CCompression* pCompressor, CApiError& error);
    bool DecompressSegments(CFileSignatureCalculator& digest, char* pInput, int32_t nLength, int32_t& nCarried,
                         CApiError& error);

private:
    struct SOpenFile;
    bool FollowLibraryLink(SOpenFile& file, bool& bUnopened, CApiError& error);
    bool ValidateRegularData(CFileSignatureCalculator& digest, SOpenFile& file, int64_t nDataStart, int64_t nDataEnd,
                             CApiError& error);
    // Regular data of code 4: one unit of the block compressor, whatever its
    // length, read whole in reads of kInputSize and restored into room for
    // the header's sizes.
    bool ValidateWholeUnit(CFileSignatureCalculator& digest, SOpenFile& file, CEncryption& cipher,
                           comp::CCompression& compressor, int64_t nDataStart, int64_t nDataEnd, CApiError& error);
    bool ValidateDeltaData(CFileSignatureCalculator& digest, const StoredFileKey& key, SOpenFile& file,
                           int64_t& nPreviousLink, CApiError& error);
    bool StopRequested(CApiError& error);
    // Before each read of regular data: true on a stop request (with its
    // error), else the progress text when one is due.
    bool StopOrReportRegular(const SOpenFile& file, int64_t nPosition, int64_t nDataEnd, CApiError& error);
    void Checkpoint(CApiError& error, int nPoint);

    IStoppableErrorHolder* m_pOwner;
    CBasicPathManager* m_pPathManager;
    const SFileKeySlots& m_Keys;
    int64_t m_nAccountID;
    int64_t m_nClientID;
    std::function<void(const std::string&)> m_fnProgress;
    int64_t m_nLastProgress = 0;
    int64_t m_nDecodedBytes = 0;

    CEncryptionCache m_Ciphers;
    CCompressionCache m_Compressors;
    std::vector<char> m_Input;
    std::vector<char> m_Output;
};
