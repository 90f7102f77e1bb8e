// Iterators over the numeric entries of a stored directory: the ids of the
// customers, clients or sets below a folder of the stored-data layout, or the
// ids of the library files below a library folder.  The path managers create
// them (CBasicPathManager::NewIdIterator, NewSubElementsIterator); the caller
// owns the iterator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CApiErrorHolder;

namespace extendfs {

class CExtendFSManager;

// One walk over ids; there is no rewind.
class CIDIterator {
public:
    virtual ~CIDIterator() = default;
    // The next id (and generation, 0 for a name without one); false once
    // the walk is over, and on every later call.  Either pointer may be null.
    virtual bool Next(int64_t* pId, int64_t* pGeneration) = 0;
};

// Walks a logical directory through the extended file system (the entries
// of every storage location that holds it, link files counted as the entry
// they link) and reports the numeric names found nDepth levels below the
// root (1: the root's own entries).  Names of only digits above the target
// depth are descended into; other names there are skipped.  At the target
// depth a name of digits, optionally followed by "." and a signed number
// (the generation), is reported; every other name is skipped without a
// report.  With nFilterId > 0 only that id is reported.  Ids come in
// ascending order within each directory.  A directory that cannot be listed
// is skipped, its error handed to the holder (when one is given).
class CSubElementsIterator : public CIDIterator {
public:
    CSubElementsIterator(CExtendFSManager* pFS, std::string sRootPath, CApiErrorHolder* pHolder, int nDepth,
                         int64_t nFilterId);
    ~CSubElementsIterator() override;
    bool Next(int64_t* pId, int64_t* pGeneration) override;

private:
    struct Level {
        std::string sPath;
        std::vector<std::string> vNames;
        size_t nNext = 0;
    };
    // Lists sPath and pushes it; false (reported) when it cannot be listed.
    bool Push(const std::string& sPath);

    CExtendFSManager* m_pFS;
    std::string m_sRootPath;
    CApiErrorHolder* m_pHolder;
    int m_nDepth;
    int64_t m_nFilterId;
    bool m_bStarted = false;
    std::vector<Level> m_vStack;
};

}  // namespace extendfs
