// The restorer factory: one per restore or export run, asked once per
// stored file for the restorer that fits it; it keeps every restorer it
// made until it is destroyed, so the same objects serve file after file.
//
//   CRestorerFactory factory;
//   CGenericRestorer* p = factory.GetRestorer(nFlags, &pathManager, 0, 0, -1, 0, 0, 0);
//   p->Open(key, nType, err, nullptr, 0); ... p->Read(...) ...; p->Close();
//
// Kinds, chosen in this order from the stored header's flags and the request:
//   flags & 0xC000 (delta):  5 file-level when base 0, marker -1, first
//                            block >= 0 and count > 0; else 4 incremental
//                            when base > 0; else 2 delta
//   flags & 0xE0000 (library link): 3 library file
//   otherwise: 1 regular file
// Kinds 1 to 4 are made once and handed out again; the incremental one is
// made again when a request names another base generation.  Kind 5 is one
// restorer per (file id, generation), given the request's range each time;
// beyond the file-level limit the least recently asked for is destroyed
// (with its open chain).
// Callers that restore no ranges pass base 0, marker 0, first block -1,
// count 0, file id 0 and generation 0.
//
// One thread: the activity that owns the factory.  Nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "qvdelta/restorer.h"

class CFileLevelDeltaRestorer;

enum RestorerKind : int {
    kRegularRestorerKind = 1,
    kDeltaRestorerKind = 2,
    kLibraryRestorerKind = 3,
    kIncrementalRestorerKind = 4,
    kFileLevelRestorerKind = 5,
};

// The kind GetRestorer hands out for these arguments.
int SelectRestorerKind(int nFlags, int64_t nBaseGeneration, int64_t nMarker, int64_t nFirstBlock,
                       int64_t nBlockCount);

// One file-level restorer with the file and generation it serves.
struct FileLevelRestorerSlot {
    FileLevelRestorerSlot(CBasicPathManager* pPathManager, int64_t nFileId, int64_t nGeneration, int64_t nFirstBlock,
                          int64_t nBlockCount);
    ~FileLevelRestorerSlot();
    FileLevelRestorerSlot(const FileLevelRestorerSlot&) = delete;
    FileLevelRestorerSlot& operator=(const FileLevelRestorerSlot&) = delete;
    // The restorer, for handing out.
    CFileLevelDeltaRestorer* Reserve();

    int64_t m_nFileId;
    int64_t m_nGeneration;
    std::unique_ptr<CFileLevelDeltaRestorer> m_pRestorer;
};

class CRestorerFactory {
public:
    // File-level restorers kept open at most, by default.  Each holds its
    // whole chain open, every file with a read-ahead buffer (128 KiB), so
    // the bound is also one on memory: 64 chains of 20 generations stay
    // under 200 MiB.
    static constexpr size_t kDefaultFileLevelLimit = 64;

    CRestorerFactory();
    // Destroys every restorer it made.
    ~CRestorerFactory();
    CRestorerFactory(const CRestorerFactory&) = delete;
    CRestorerFactory& operator=(const CRestorerFactory&) = delete;

    // The restorer for a stored file with header flags nFlags (see above);
    // owned by the factory, valid until the factory is destroyed (a
    // file-level one until the limit pushes it out, an incremental one
    // until a request names another base).  pPathManager must outlive the
    // restorers made with it.
    CGenericRestorer* GetRestorer(int nFlags, CBasicPathManager* pPathManager, int64_t nBaseGeneration,
                                  int64_t nMarker, int64_t nFirstBlock, int64_t nBlockCount, int64_t nFileId,
                                  int64_t nGeneration);

    // At least 1; applies from the next file-level request on.
    void SetFileLevelLimit(size_t nLimit) { m_nFileLevelLimit = nLimit == 0 ? 1 : nLimit; }
    size_t GetFileLevelCount() const { return m_FileLevel.size(); }

private:
    CGenericRestorer* FileLevelRestorer(CBasicPathManager* pPathManager, int64_t nFirstBlock, int64_t nBlockCount,
                                        int64_t nFileId, int64_t nGeneration);

    std::map<int, std::unique_ptr<CGenericRestorer>> m_Kinds;
    // Most recently asked for at the back.
    std::list<std::unique_ptr<FileLevelRestorerSlot>> m_FileLevel;
    size_t m_nFileLevelLimit = kDefaultFileLevelLimit;
};
