// The catalogue of one media run: the records the workers produce, kept in
// memory between checkpoints, drained into the spill file meta.db at each
// checkpoint and exported at the end into the information files of the
// disks' catalogue directories.
//
// Locks: every member but Export takes the catalogue mutex; Export runs
// after all workers have ended and takes it too (cheap, no contention).
// The spill file belongs to the activity thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "activity/media/mediacatalog.h"

class CApiError;
class CApiErrorHolder;
class CMediaDiskLayout;
class CQvBinaryFileStream;

class CMediaCatalog {
public:
    void Add(const MediaFileRecord& record);
    void Add(const MediaPathRecord& record);
    void Add(const MediaMailRecord& record);
    void Add(const MediaAS400Record& record);
    void Add(const MediaComponentRefRecord& record);
    // An item under its file id; an earlier one of the same id is replaced.
    void Add(const MediaItemRecord& record);
    void Add(const Office365ItemRecord& record);
    // Records held in memory (not yet drained).
    size_t Pending() const;

    // Appends every record held in memory to the spill file, kind after
    // kind (file, directory, mail, AS400 object, component reference, item
    // in ascending file id, cloud item), then the disk state, in one write.  Nothing held: nothing written.
    // On failure the file is cut back to where it stood, the records stay
    // in memory for the next checkpoint and the error is filled.
    bool Drain(CQvBinaryFileStream& spill, const MediaDiskState& state, CApiError& error);

    // The export: the seven information files are written under their
    // temporary names in the request directory (types 2, 3, 4, 5, 7, 8, 9 of
    // the spill file at sSpillPath when it is given, then what is still in
    // memory), then moved into the catalogue of the current disk in the
    // fixed order, opening further disks when they do not fit.  With more
    // than one disk DISK001's continuation file names the last disk first.
    // sKey enciphers the files (empty: plain).  Errors go to pHolder;
    // false at the first failure (files already moved stay).
    bool Export(CMediaDiskLayout& layout, const std::string& sSpillPath, const std::string& sKey,
                CApiErrorHolder* pHolder);

private:
    mutable std::mutex m_Mutex;
    std::vector<MediaFileRecord> m_Files;
    std::vector<MediaPathRecord> m_Paths;
    std::vector<MediaMailRecord> m_Mails;
    std::vector<MediaAS400Record> m_AS400;
    std::vector<MediaComponentRefRecord> m_ComRefs;
    std::map<int64_t, Ombrix::Item> m_Items;
    std::vector<Office365ItemRecord> m_Clouds;
};

// The information files, in the order they are moved into the catalogue.
extern const char* const kMediaInfoFileNames[7];
