// The disk tree of one media order and the rule of how much one disk holds.
//
// An order is laid out under "<buf_dir><id>" (the request directory), one
// directory per medium:
//
//   <buf_dir><id>/meta.db                      catalogue spill file
//   <buf_dir><id>/DISK001/disk.001             label (UTF-16LE with FF FE)
//   <buf_dir><id>/DISK001/ship.to              ship-to text (likewise)
//   <buf_dir><id>/DISK001/catalog/schema.ini   text-driver schema (1,320
//                                              bytes, enciphered with the
//                                              order's key when it has one)
//   <buf_dir><id>/DISK001/catalog/continue.db  4 bytes LE: next disk number
//   <buf_dir><id>/DISK001/catalog/<name>       information files moved in
//
// Disk numbers take at least three digits (DISK001, DISK1000, disk.1000).
// Label, ship-to and continuation files are always plain.
//
// Space: capacity and guard size are MiB, the overheads and block size
// bytes; capacity 0 or less is a medium without limit.  With unit =
// variable overhead + block size, a new disk has (capacity - guard) MiB,
// a file of n bytes costs fixed overhead + n rounded up to a unit, and the
// largest file that fits is (remaining - fixed overhead) rounded down to a
// unit.  Parameters are checked before anything is written (CheckParameters).
//
// No locking: with a limited medium only one thread at a time lays files
// onto disks; with an unlimited one the space state never changes after the
// first disk.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CApiErrorHolder;

// The media kind of an order (its row of cdspecs).
struct MediaParameters {
    int64_t nCapacityMiB = 0;
    int64_t nGuardMiB = 0;
    int64_t nFileFixedOverhead = 0;
    int64_t nFileVariableOverhead = 0;
    int64_t nBlockSize = 0;
};

// The largest file on an unlimited medium (7FFFFFFF0000 hex).
constexpr int64_t kUnlimitedMediaSpace = 0x7FFFFFFF0000LL;
constexpr int64_t kMediaMiB = 1048576;
// The conversion buffer of label and ship-to texts, the mark included.
constexpr int kMediaTextBufferBytes = 131072;

// The space rule over one disk's remaining bytes.
class CMediaSpace {
public:
    explicit CMediaSpace(const MediaParameters& params) : m_Params(params) {}

    // False with "QVERR_CD_MEDIA_PARAMETERS_INVALID" (type 0x301) when a
    // limited medium has variable overhead + block size below 1 or a guard
    // size not below its capacity.
    static bool CheckParameters(const MediaParameters& params, CApiError& error);

    bool IsLimited() const { return m_Params.nCapacityMiB > 0; }
    // Bytes of a fresh disk: (capacity - guard) MiB; 0 when unlimited.
    int64_t FreshDiskBytes() const;
    // What a file of nBytes costs on a limited medium.
    int64_t Cost(int64_t nBytes) const;
    // The largest file that fits in nRemaining; negative: nothing fits.
    int64_t FreeSpace(int64_t nRemaining) const;
    const MediaParameters& Parameters() const { return m_Params; }

private:
    int64_t Unit() const { return m_Params.nFileVariableOverhead + m_Params.nBlockSize; }
    MediaParameters m_Params;
};

// The disk tree of one order: paths, disk number and remaining bytes.
class CMediaDiskLayout {
public:
    // sBufferDir ends in '/' (one is added when it does not).  The key (at
    // most 32 bytes kept) enciphers only schema.ini.
    CMediaDiskLayout(const std::string& sBufferDir, int64_t nRequestId, const MediaParameters& params,
                     const std::string& sKey);

    // Texts written on every new disk (UTF-8; converted to UTF-16LE).
    void SetDiskTexts(const std::string& sLabel, const std::string& sShipTo);

    std::string RequestDirectory() const;  // "<buf_dir><id>", no '/' at the end
    std::string SpillFilePath() const;     // request directory + "/meta.db"
    std::string DiskDirectory(int64_t nDisk) const;
    std::string CatalogDirectory(int64_t nDisk) const;

    int64_t GetDiskNumber() const { return m_nDisk; }
    int64_t GetRemaining() const { return m_nRemaining; }
    // Sets the state a resumed run continues from.
    void SetDiskState(int64_t nDisk, int64_t nRemaining)
    {
        m_nDisk = nDisk;
        m_nRemaining = nRemaining;
    }
    const CMediaSpace& Space() const { return m_Space; }

    // The largest file that fits on the current disk (kUnlimitedMediaSpace
    // when unlimited).
    int64_t GetFreeSpace() const;
    // Takes a written file (or one written block) of nBytes off the current
    // disk; nothing on an unlimited medium.
    void ChargeSpace(int64_t nBytes);

    // Next disk: number + 1 (also on failure), fresh remaining bytes, the
    // directory made, label and ship-to written plain and charged.  A
    // failed label stops before the ship-to file.  Error with the path.
    bool NewDisk(CApiError& error);
    // Makes the disk's catalogue directory and its schema.ini when the
    // directory is missing; an existing one is left as it is.
    bool EnsureCatalogDirectory(int64_t nDisk, CApiError& error);
    // continue.db of nDisk (its catalogue ensured) holds the low 32 bits
    // of nValue, little-endian.
    bool WriteContinueFile(int64_t nDisk, int64_t nValue, CApiError& error);
    // Moves a finished file into the current disk's catalogue under sName.
    // When it does not fit, the next disk is started and the previous one
    // gets continue.db; the file then goes onto the new disk even when it
    // is larger than an empty disk.  Errors carry the source path and go
    // to pHolder.
    bool MoveToCatalog(const std::string& sPath, const std::string& sName, CApiErrorHolder* pHolder);
    // Writes a small file in one piece (created or emptied), enciphered
    // with the order's key when bEncipher and the order has one.
    bool WriteWholeFile(const std::string& sPath, const void* pData, size_t nLength, CApiError& error,
                        bool bEncipher) const;
    // Removes an existing request directory with its contents (links
    // removed, never followed), then makes it anew.  Errors go to pHolder.
    bool CreateRequestDirectory(CApiErrorHolder* pHolder) const;

private:
    std::string m_sBufferDir;
    int64_t m_nRequestId;
    CMediaSpace m_Space;
    std::string m_sKey;
    std::string m_sLabel;
    std::string m_sShipTo;
    int64_t m_nDisk = 0;
    int64_t m_nRemaining = 0;
};

// The bytes of a label or ship-to file: FF FE and the text as UTF-16LE,
// no terminating unit.  A text of more than 65,535 units is cut at a
// character boundary.
std::string MediaUnicodeFile(const std::string& sText);
// The fixed text of schema.ini (1,320 bytes).
const std::string& MediaSchemaText();
