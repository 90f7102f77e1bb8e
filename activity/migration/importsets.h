// The stored sets of one client brought from an export tree into storage,
// for the client import (the tree is mig_root) and the customer import
// (mig_root/<exported client>).  Copy mode (location id 0 or below): every
// generation copied through the stored-file writer, its header's library
// reference rewritten by the library map; move mode: each set's tree moved
// whole onto the location (it must hold only folders and regular files),
// then the library links the dump lists for it rewritten in place (a link
// to a library file the dump does not map goes back into the export tree).  Names
// that are no whole number (folders) or <file>.<gen> (files) are passed
// over; no link is followed.  Then the client's database dumps (".dmp").
//
// Runs on the activity's thread; the activity's stop is polled before
// every set, application, directory and file, and single failures go to
// its error log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "activity/migration/importlibrary.h"

class CActivity;
class CApiError;
class CDirStore;
class CMigDumpReader;
struct MigSetStatistics;
namespace extendfs {
struct CDataHeader;
}

class CStoredSetImport {
public:
    struct Params {
        CActivity* pActivity = nullptr;
        CMigDumpReader* pDump = nullptr;
        const migimport::LibraryMap* pLibrary = nullptr;
        int64_t nAccountId = 0;  // the customer here
        int64_t nClientId = 0;   // the client here
        long nGroup = 0;
        int64_t nLocationId = 0;  // above 0: move mode
        std::string sSourceRoot;  // the folder of the set folders, with separator
        // The exported client whose set statistics and library links apply
        // (-1: any record of the dump).
        int64_t nExportedClient = -1;
        std::string sClientNumber;  // names the ".dmp" files (client import)
        // The customer import's rules: each set under a backup-set lock of
        // its own (a refused lock is logged and the set imported all the
        // same), its sizes set rather than added; every copied generation
        // counted as a file (an empty one as a plain file of 0 bytes), a
        // negative generation's bytes left out of the set's size only for a
        // delta (0x4000) with size item 13 on; the ".dmp" files named by the
        // client's serial in qvbox (the one in a moved file rewritten) and
        // brought over also after a stop.
        bool bCustomerImport = false;
        // Counts published before this client's (the customer import's
        // earlier clients): the monitor shows the run's totals.
        int64_t nFilesBefore = 0;
        int64_t nBytesBefore = 0;
        unsigned char* pBuffer = nullptr;  // kBufferSize bytes
    };
    static constexpr size_t kBufferSize = 65536;

    explicit CStoredSetImport(Params params);

    // Every set below the source root, then the ".dmp" files at its top.
    void ImportBackupSets();

    int64_t ImportedFiles() const { return m_nImportedFiles; }
    int64_t StoredBytes() const { return m_nStoredBytes; }
    // Whether anything left the export tree (move mode).
    bool AnyMoved() const { return m_bMoved; }

private:
    void CopyBackupSet(int64_t nSet, const std::string& sSetFolder, int64_t& nStored, int64_t& nProtected,
                       std::map<migimport::FileKey, int64_t>& links);
    void CopyDirectory(int64_t nSet, int64_t nApp, int64_t nDir, const std::string& sFolder, int64_t& nStored,
                       int64_t& nProtected, std::map<migimport::FileKey, int64_t>& links);
    bool CopyStoredFile(const std::string& sTarget, const std::string& sSource, extendfs::CDataHeader& header,
                        int64_t& nWritten, CApiError& error);
    bool MoveBackupSet(int64_t nSet, const std::string& sSetFolder, int64_t& nStored, int64_t& nProtected,
                       CApiError& error);
    // The library links the dump lists for the moved set, each rewritten
    // (RelinkStoredFile); links gets this server's library ids.  False on a
    // dump read failure.
    bool RelinkMovedFiles(int64_t nSet, std::map<migimport::FileKey, int64_t>& links, CApiError& error);
    // A stored library link pointed at its entry here (nLibraryId); a file
    // that is no link stays as it is (nLibraryId 0).  False with the read's
    // error or MapLibraryId's (bUnmapped then).
    bool RelinkStoredFile(const std::string& sPath, int64_t& nLibraryId, bool& bUnmapped, CApiError& error);
    // The moved stored file sPath back to its folder in the export tree.
    void ReturnToExport(int64_t nSet, const migimport::FileKey& key, const std::string& sPath);
    // The first set statistics record of the set (of the exported client);
    // false, every figure 0, without one.
    bool FindSetStatistics(int64_t nSet, MigSetStatistics& stats);
    void ImportClientDumps();
    void ImportCustomerDumps();
    // The customer import's accounting of one copied generation.
    void CountCustomerFile(const extendfs::CDataHeader& header, int64_t nGen, int64_t nWritten, int64_t& nStored,
                           int64_t& nProtected);
    void UpdateProgress(bool bForce);
    bool IsStopRequested() const;
    void AddError(const CApiError& error);
    bool IsMoveMode() const { return m_p.nLocationId > 0; }
    bool RecordApplies(int64_t nExportedClient) const
    {
        return m_p.nExportedClient < 0 || nExportedClient == m_p.nExportedClient;
    }
    std::string StoredPath(int64_t nSet, int64_t nApp = 0, int64_t nDir = 0, int64_t nFile = 0,
                           int64_t nGen = 0) const;

    Params m_p;
    bool m_bMoved = false;
    int64_t m_nImportedFiles = 0;
    int64_t m_nStoredBytes = 0;
    int64_t m_nKindFiles[3] = {};
    int64_t m_nKindBytes[3] = {};
    int64_t m_nLastProgress = 0;
};
