// The entries of one stored directory as the operator's file browser sees
// them, from the three places that hold them: the directory's file store,
// its own stored generations (the sub-element listing, which never removes
// anything) and its archive stub.  Each entry is a (file id, generation)
// pair; an item of the browser's list is made from the stored entry's
// header and name or from the stub record.  Errors met while listing and
// reading are collected here, for the event log
// (FlushScanErrorsToEventLog); the caller's answer never carries them.
//
// One walk per object; one thread.  Reads only: nothing is written,
// removed or repaired.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "system/stores/zekstub.h"

struct FileListGuiOnlyList;

namespace extendfs {
class CIDIterator;
}

namespace storedviews {

// Where a candidate entry comes from.
enum class EEntrySource { FileStore, Generations, ArchiveStub };

struct SEntryCandidate {
    int64_t nId = 0;
    int64_t nGeneration = 0;
    int64_t nLocationHint = 0;  // the storage location the listing found it on (0: any)
    EEntrySource eSource = EEntrySource::FileStore;
};

class CStoredDirectoryEntries {
public:
    // The directory (account, client, set, application, directory) of the
    // live storage (g_sPathManager); ids are not checked here.
    CStoredDirectoryEntries(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                            int64_t nDirectoryId);
    ~CStoredDirectoryEntries();
    CStoredDirectoryEntries(const CStoredDirectoryEntries&) = delete;
    CStoredDirectoryEntries& operator=(const CStoredDirectoryEntries&) = delete;

    // Creates the listing of the directory's generations (with nFileFilter
    // above 0 only that file's).  False when the directory cannot be
    // listed: the reason is in listError (error number 2: it does not
    // exist).
    bool OpenListing(int64_t nFileFilter, CApiError& listError);

    // Hands every candidate to visit, in this order: the file store's
    // entries (key order), the listing's (listing order), the stub's (key
    // order); with nFileFilter above 0 only that file's from the two stores.
    // A store that is absent adds nothing; one that cannot be opened adds
    // nothing and its error is collected.  visit returns false to end the
    // walk at once.  Call OpenListing first; without a listing only the two
    // stores are visited.
    void Walk(int64_t nFileFilter, const std::function<bool(const SEntryCandidate&)>& visit);
    // Opens the file store and the stub as Walk does, for items made from
    // candidates a walk of earlier has handed out.
    void PrepareReads() { OpenStores(); }

    // The browser's item of a candidate of the file store or of the
    // listing: the stored entry's header and name (ReadStoredItemInfo,
    // nOption as its item kind, library links followed).  Field 12 is the
    // entry id with bEntryId, else the header's library link id.  False
    // when the entry cannot be read; the error is collected.
    bool MakeStoredItem(const SEntryCandidate& entry, int32_t nOption, bool bEntryId, FileListGuiOnlyList& item);
    // The item of a stub candidate from its record; field 12 is the entry id
    // with bEntryId, else 0.  False with the error collected.
    bool MakeStubItem(const SEntryCandidate& entry, bool bEntryId, FileListGuiOnlyList& item);
    // Either of the two by the candidate's source.
    bool MakeItem(const SEntryCandidate& entry, int32_t nOption, bool bEntryId, FileListGuiOnlyList& item);

    // Writes every collected error to the event log with pszSource as its
    // source text, then forgets them.
    void FlushScanErrorsToEventLog(const char* pszSource);
    const CSimpleErrorHolder& Errors() const { return m_Errors; }
    // Forgets the errors collected after the first nKeep.
    void DropErrorsAfter(size_t nKeep);

private:
    void OpenStores();

    int64_t m_n[5];
    CSimpleErrorHolder m_Errors;
    std::unique_ptr<extendfs::CIDIterator> m_pListing;
    CFileStore m_Store;
    std::shared_ptr<CZekStub> m_pStub;
    bool m_bStoresOpened = false;
    bool m_bStubOpen = false;
};

// Seconds since 1970 of a file time (100-ns units since 1601-01-01).
int64_t FileTimeToSeconds(uint64_t nFileTime);

}  // namespace storedviews
