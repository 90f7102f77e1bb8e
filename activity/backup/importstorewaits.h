// The small generations an initial import has written into their
// directories' file stores and not yet forced to disk, per directory.  A
// directory's store is forced once, after the last of its generation items
// is done, and only then are its entries counted as imported: nothing is
// reported as stored before it is on the disk, and a directory of a
// hundred small files costs one sync instead of a hundred.
//
//   waits.Expect(nApp, nDir, nItems);           // its generation items queued
//   waits.Add(nApp, nDir, pStore, entry);       // an entry written (false: not expected)
//   if (waits.Done(nApp, nDir, directory))      // an item done: the last one?
//       ... force directory.vStores, count directory.vEntries ...
//   waits.TakeAll(vLeft);                        // a stopped walk: the rest
//
// Thread safety: every operation takes the object's mutex (a leaf); what is
// handed out is the caller's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CFileStore;

class CImportStoreWaits {
public:
    // One entry written: what the import counts for it once it is on disk.
    struct Entry {
        uint64_t nFlags = 0;
        int64_t nProtected = 0;
        int64_t nStored = 0;
        std::string sSeed;  // the seed file, for an error
    };
    // A directory's written entries and the stores they lie in (one, unless
    // the directory's store was opened anew meanwhile).
    struct Directory {
        std::vector<std::shared_ptr<CFileStore>> vStores;
        std::vector<Entry> vEntries;
    };

    // nItems more generation items of the directory are queued (0: nothing).
    void Expect(int64_t nApp, int64_t nDir, size_t nItems);
    // The entry was written into the directory's store; the store is held
    // until the directory is handed out.  False when no item of the
    // directory is expected: the caller forces the store itself.
    bool Add(int64_t nApp, int64_t nDir, const std::shared_ptr<CFileStore>& pStore, Entry entry);
    // One generation item of the directory is done (whatever its outcome);
    // true when it was the last one, with the directory handed out.
    bool Done(int64_t nApp, int64_t nDir, Directory& out);
    // Every directory still waiting, handed out (items that will not come:
    // a stop or a failure of the walk).
    void TakeAll(std::vector<Directory>& vOut);

private:
    struct Waiting {
        size_t nItems = 0;
        Directory directory;
    };

    std::mutex m_mux;
    std::map<std::pair<int64_t, int64_t>, Waiting> m_Directories;
};
