// One stored generation as the self-healing reads it: the values of its
// stored-file header (with the corrections made while reading), its logical
// path and, for deltas and masters, its delta header and parsed block
// index; a small generation file's bytes when its loader kept them
// (healingimage.h).  Held by a shared pointer; reset before every read and
// once more when the file check is done, which frees the index pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvdelta/deltainfo.h"

// Header flag bits the healing looks at.
constexpr uint64_t HDR_CASE_SENSITIVE = 0x2;
constexpr uint64_t HDR_TRAILER = 0x2000;
constexpr uint64_t HDR_DELTA = 0x4000;
constexpr uint64_t HDR_MASTER = 0x8000;
constexpr uint64_t HDR_LIB_SYSTEM = 0x20000;
constexpr uint64_t HDR_LIB_CLIENT = 0x40000;
constexpr uint64_t HDR_LIB_ACCOUNT = 0x80000;
constexpr uint64_t HDR_DELTA_OR_MASTER = HDR_DELTA | HDR_MASTER;
constexpr uint64_t HDR_LIB_ANY = HDR_LIB_SYSTEM | HDR_LIB_CLIENT | HDR_LIB_ACCOUNT;

// Healing marks of a generation.
constexpr uint64_t GEN_LINK_CHANGED = 0x2;
constexpr uint64_t GEN_PREV_CHANGED = 0x4;
// m_nPrevBackupTime corrected; the time the file holds is in
// m_nStoredPrevBackupTime.  Set together with GEN_PREV_CHANGED.
constexpr uint64_t GEN_PREV_TIME_CHANGED = 0x8;
constexpr uint64_t GEN_DELETED = 0x200;
constexpr uint64_t GEN_SIZES_CHANGED = 0x400;
constexpr uint64_t GEN_FLAGS_CHANGED = 0x1000;
constexpr uint64_t GEN_LINK_CLEARED = 0x2000;
constexpr uint64_t GEN_IN_FILE_STORE = 0x4000;

struct HealingGenInfo {
    HealingGenInfo() { Reset(); }
    HealingGenInfo(const HealingGenInfo&) = delete;
    HealingGenInfo& operator=(const HealingGenInfo&) = delete;

    // Every number and mark 0, both strings and the image empty (its
    // memory kept for the next read), the index emptied with its
    // checksums-present flag on.
    void Reset();

    int64_t m_nBackupTime = 0;
    int64_t m_nGenId = 0;      // from the listing, not from the file
    int64_t m_nLinkId = 0;     // library link or forward delta link; 0: none
    uint64_t m_nFlags = 0;     // header flags
    uint64_t m_nMarks = 0;     // GEN_ bits
    int64_t m_nStreamSize = 0;
    int64_t m_nDiskSize = 0;   // the stored bytes it counts (CountedDiskSize)
    std::string m_sName;       // UTF-8
    int64_t m_nPrevBackupTime = 0;
    int64_t m_nPrevGenId = 0;
    int64_t m_nStoredPrevBackupTime = 0;  // with GEN_PREV_TIME_CHANGED: the time as read
    int64_t m_nBlockCount = 0;   // block-index entries
    int64_t m_nDeltaBlocks = 0;  // data blocks stored in this generation
    int64_t m_nDataOffset = 0;
    std::string m_sPath;
    int64_t m_nFileSize = 0;
    unsigned char m_IV[16] = {};
    CReconstructInfo m_Index;    // filled when the check level is not 1
    // With m_bImageKept: every byte of the generation file as it was read
    // for this check (GEN_IN_FILE_STORE never has one).
    std::vector<unsigned char> m_Image;
    bool m_bImageKept = false;
};

using HealingGenInfoPtr = std::shared_ptr<HealingGenInfo>;

// The order of a file's generation list: backup time ascending, equal times
// by generation id descending.
bool CompareGenByTime(const HealingGenInfoPtr& a, const HealingGenInfoPtr& b);
// The order of a's name against b's (negative, 0, positive): byte-wise when
// a's header flags have HDR_CASE_SENSITIVE, else without regard to case.
int CompareFileNames(const HealingGenInfo& a, const HealingGenInfo& b);
// True when a's name compares greater than b's (CompareFileNames).
bool GreaterFileName(const HealingGenInfoPtr& a, const HealingGenInfoPtr& b);

// The bytes a generation counts in its backup set's stored size, the one
// rule of every reader of the healing (both loaders, the split and the
// merge).  gen's id and flags are set; nBytes is the size of what was
// opened: the generation file or the file-store entry's data length (as the
// store counts an entry; the store holds live ids only).  A recycled delta
// (id below 0, HDR_DELTA) counts nothing while recycled deltas count no
// stored bytes (the size accounting setting); everything else nBytes.
int64_t CountedDiskSize(const HealingGenInfo& gen, int64_t nBytes, bool bRecycledDeltasFree);
