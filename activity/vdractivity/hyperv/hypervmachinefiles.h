// The member files of one Hyper-V standby machine for one generation and
// where each goes on the host.  The list is the machine's stored
// configuration document (a component list, system/stores/vsscompinfo.h):
// one entry per file with its stored file id, generation, kind flags and
// its path on the backed-up host.
//
// Host layout (backslashes):
//   machine folder   <folder>\<display name, < > : " / \ | ? * as "_">
//   temporary folder <machine folder>\temp\<restore point, %Y%m%d-%H%M%S local>
//   metadata file    <temporary folder>\metadata\<name from the source path>
//   other file       <temporary folder>\data<GetHostRelativePath>
//
// Host paths are made from what the backup client wrote (source paths) and
// the machine's name, and the standby-VM server writes to them on the host.
// CheckHostPaths refuses, before anything is sent, a machine whose display
// name is empty, only dots and blanks, or holds a control character, and any
// file whose part below the temporary folder has an empty, "." or ".."
// (only dots and blanks) component, a ":" (drive letters, streams), a "/",
// a control character, or a UNC prefix, and an empty source path;
// GetTargetPath gives such a file an empty path.  A refused file fails its machine.
//
// Use: the machine thread builds one object, calls LoadMachineFiles (or
// SetDocument), CheckHostPaths, MapStoredFiles, CheckMachineFiles and
// GetStoredFileSize before any disk thread starts; afterwards the entries
// and the stored-file map are only read.  GetTargetPath is called by many
// disk threads at once: it and the folder caches it fills are under the
// object's mutex (a leaf).  GetMachineFolder and GetTempFolder, called
// outside GetTargetPath, take the same mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervstoredfiles.h"

class CApiError;
class IVDRClock;
class VUVConnection;

// Kind bits of an entry's flags.
constexpr int64_t kHyperVFileMetadata = 0x08;
constexpr int64_t kHyperVFileMetadataOther = 0x80;
constexpr int64_t kHyperVFileIncrementalA = 0x10;
constexpr int64_t kHyperVFileIncrementalB = 0x20;

// Metadata files: 0x08 or 0x80.  Incremental files (always metadata too):
// 0x08 and one of 0x10, 0x20.
bool IsHyperVMetadataFile(int64_t nFlags);
bool IsHyperVIncrementalFile(int64_t nFlags);

// One file of the machine, in document order.
struct HyperVFileEntry {
    int64_t nFileId = 0;      // stored file id (0 in the document: the document itself)
    int64_t nGeneration = 0;  // its stored generation for this machine generation
    int64_t nFlags = 0;       // kind bits above
    std::string sSourcePath;  // path on the backed-up host, backslashes
    std::string sSecond;      // carried, not used
    std::string sThird;
};

// False without a "."; else whether the part after the last "." is vhd,
// avhd, vhdx or avhdx, ignoring case.
bool IsVirtualDiskFileName(const std::string& sName);
// The path of a non-metadata file below the temporary folder's "\data":
// a disk image "\Virtual Hard Disks\<name>"; else the tail from the later
// of the last "\Virtual Machines\" and the last "\Snapshots\" (ignoring
// case); else from the second-last backslash; else the whole path.
void GetHostRelativePath(const std::string& sSourcePath, std::string& sRelative);
// The tail of a metadata file: from the first ".VM " on the reserved
// characters replaced by "_", then the part from the last backslash on
// (that backslash included; the whole path without one).
std::string GetHyperVMetadataTail(const std::string& sSourcePath);
// The display name with < > : " / \ | ? * replaced by "_".
std::string HyperVFolderName(const std::string& sDisplayName);
// Whether sTail (a path below a folder, starting with a backslash or not)
// is refused by the rule above.
bool IsRefusedHostTail(const std::string& sTail);

// Of the entries of a listing of the temporary directory, the names that
// are time stamps like sNewStamp (same length, digits except "-" at the
// ninth position) and sort before it (byte order), in listing order.
std::vector<std::string> SelectOldTempFolders(const std::vector<std::string>& names, const std::string& sNewStamp);

class CHyperVMachineFiles {
public:
    // The set's account, client, request, keys and path manager and the
    // machine's record (ids, folder, name, host account, generation: the one
    // being restored) are copied; the keys are read from the set, which
    // must outlive the object.  nRestorePoint names the temporary folder.
    CHyperVMachineFiles(const CHyperVBackupSet& set, const CHyperVVirtualMachine& machine, int64_t nRestorePoint);
    CHyperVMachineFiles(const CHyperVMachineFiles&) = delete;
    CHyperVMachineFiles& operator=(const CHyperVMachineFiles&) = delete;

    // Reads the machine's configuration document of its generation through
    // the file-restore manager (ReadVDRStoredContent; waits on clock,
    // isStopped may end them) and builds the entries (SetDocument).  False
    // with the read's error, or "QVERR_VUV_CONFIG_READ_FAILED" ({0} machine
    // name, {1} generation) when the read failed without one.
    bool LoadMachineFiles(IVDRClock& clock, const std::function<bool()>& isStopped, CApiError& error);
    // Builds the entries from the document's bytes: the parse's entries up
    // to a malformed one; entries whose source path ends in ".flr" (any
    // case) dropped; file id 0 becomes the document's file id with the
    // machine's generation.
    void SetDocument(const std::string& sDocument);
    const std::vector<HyperVFileEntry>& Entries() const { return m_Entries; }

    // False, with "ERR_VUV_HOST_PATH_REFUSED" ({0} machine name, {1} the
    // source path, or the display name for the machine folder; type 0x301)
    // for the first refused name or file.  Nothing is sent before it holds.
    bool CheckHostPaths(CApiError& error);

    // Fills the stored-file map over the whole set (WalkHyperVStoredSet): a
    // later location of a file id replaces an earlier one.
    void MapStoredFiles();
    // (appl id, dir id) of the file; (0, 0) when the map has none.
    std::pair<int64_t, int64_t> StoredLocation(int64_t nFileId) const;
    // The stored-file reference of an entry (location from the map).
    HyperVStoredRef RefOf(const HyperVFileEntry& entry) const;
    // The entries whose file generation is not stored (no location in the
    // map, or neither the loose file nor the file store's entry exists), in
    // order; empty when every one is stored.  The machine thread warns of
    // each with "INFO_VUV_MACHINE_FILE_MISSING" ({0} machine name, {1} the
    // entry's source path).
    std::vector<const HyperVFileEntry*> FindMissingFiles() const;
    // The stored size of the file (its data header's stream size) into
    // nSize (0 first).  False, with the stored path appended to error, when
    // neither the loose file nor the store's entry opens, or its header
    // does not read.
    bool GetStoredFileSize(const HyperVStoredRef& ref, int64_t& nSize, CApiError& error) const;

    std::string GetMachineFolder();
    std::string GetTempFolder();
    // The source path of the first entry with the file id; empty without.
    std::string GetSourcePath(int64_t nFileId) const;
    // The file's path on the host, computed once per file id (cached under
    // the mutex); empty for a file id without an entry, one with an empty
    // source path, or one CheckHostPaths refuses.
    std::string GetTargetPath(int64_t nFileId);

    // Lists the machine's temporary directory on the host (VUVHyperVInfo,
    // operation 2) and removes each older time-stamped folder there
    // (operation 1), SelectOldTempFolders; answers' errors are ignored.
    // The number of folders asked to be removed.
    size_t RemoveOldTempFolders(VUVConnection& connection);

private:
    std::string MachineFolderLocked();
    std::string TempFolderLocked();
    const HyperVFileEntry* FindEntry(int64_t nFileId) const;
    // The path below the temporary folder of the entry (empty entry: not
    // metadata, empty source path).
    std::string TailOf(const HyperVFileEntry* pEntry) const;

    HyperVStoredRef m_Document;  // the configuration document
    CBasicPathManager* m_pPathManager;
    int32_t m_nAccountKeyType;
    int32_t m_nClientKeyType;
    const std::string* m_pAccountKey;
    const std::string* m_pClientKey;
    CHyperVVirtualMachine m_Machine;
    int64_t m_nRestorePoint;
    std::vector<HyperVFileEntry> m_Entries;
    std::map<int64_t, std::pair<int64_t, int64_t>> m_StoredFiles;
    std::mutex m_Mutex;  // the caches below
    std::string m_sMachineFolder;
    std::map<int64_t, std::string> m_TargetPaths;
};
