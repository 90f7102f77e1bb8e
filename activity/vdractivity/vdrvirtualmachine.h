// One standby virtual machine of a backup set (a vuv_machines row with its
// vuv_disks rows, sql/490_vuv_standby.sql) and what is read about it: its
// rows, its stored backup data (configuration file, disk files,
// generations), the name of its standby machine and its folder's host path.
//
// A record is a plain value, copied whole (its disk list with it); it has
// no lock.  The host password lives in it in clear in memory only: it is
// wiped when the record goes or is overwritten, and no operation logs or
// stores it.
//
// Database operations take a pooled connection of the system database; a
// "DB error" below sets the error with the connection's number (-2 when it
// has none), its text and type 0x304.  Stored data is read through the
// record's path manager; readers, iterators and file stores are held only
// for the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"

class ApiResultSet;
class CBasicPathManager;
class CVDRBackupSet;
class QvDataReader;
class QvDataReaderRef;
struct VUVConfigureList;
namespace extendfs {
struct CDataHeader;
class CIDIterator;
}

// Bits of vuv_machines.flags (the record keeps the same 64-bit value).
constexpr int64_t kVuvMachineSelected = 1;
constexpr int64_t kVuvMachinePowerOn = 2;
constexpr int64_t kVuvMachineIncremental = 4;
// Set in memory when the machine has no vuv_disks row; never written back.
constexpr int64_t kVuvMachineNoDisks = 0x10000;

// One disk of a machine.
struct VuvDiskEntry {
    int64_t m_nFileId = 0;          // the disk file's id in the machine directory
    int64_t m_nGeneration = 0;      // its stored generation
    std::string m_sName;            // its stored name
    std::string m_sDatastore;       // target datastore; empty: the set's default
    bool m_bFirstDisk = false;      // true only for the first entry of the list
    bool m_bLastDisk = false;       // true only for the last entry of the list
    int64_t m_nLastGeneration = 0;  // the disk row's last_gen
    int64_t m_nStoredSize = 0;      // the stored file's size (ComputeDiskSizes)
};

// A shared open stored file; empty when it could not be opened.
using VuvStoredReader = std::shared_ptr<QvDataReaderRef>;

class CVDRVirtualMachine {
public:
    // Every number 0, every text empty, no disks, configuration kind true.
    explicit CVDRVirtualMachine(CBasicPathManager* pPathManager);
    CVDRVirtualMachine(const CVDRVirtualMachine& other) = default;
    CVDRVirtualMachine& operator=(const CVDRVirtualMachine& other);
    // Wipes the host password.
    virtual ~CVDRVirtualMachine();

    // folder = sFolder; "/" is kept as empty text.
    void SetFolder(const std::string& sFolder);
    void SetGeneration(int64_t nGeneration) { m_nGeneration = nGeneration; }
    // Copies the host password in (the previous one wiped).
    void SetHostPassword(const std::string& sPassword);

    // ---- rows (vdrvirtualmachine.cpp)

    // vm_id of the row with this vbs_id and the record's dir_id; 0 when
    // there is none; 0 and a DB error when the statement fails.
    int64_t GetVmId(int64_t nVbsId, CApiError& error) const;
    // last_gen of the disk row of the file (the machine found by GetVmId
    // with the record's vbs id); 0 when there is none or on any failure.
    int64_t GetDiskLastGen(int64_t nFileId) const;
    // The datastore of the disk row of the file into sDatastore (unchanged
    // when there is no row): true.  The record keeps the vm id it looks up;
    // false when the machine has no row, or on a failed statement (no
    // error reported).
    bool GetDiskDatastore(int64_t nFileId, std::string& sDatastore);
    // Whether the machine row records nGeneration as restored: false for a
    // vbs id of 0, a missing row, another last_gen or a DB error (then in
    // error).  True when it does; bAllDisks then tells whether every disk
    // entry's row records it too (bAllDisks untouched when false).
    bool IsGenerationRestored(int64_t nGeneration, bool& bAllDisks, CApiError& error) const;

    // ---- names (vdrvirtualmachine.cpp)

    // "RVDR_" and the name's part after its last '/', then, when bSuffix,
    // FormatStandbyTimeSuffix(nTime); the first part is cut so that the
    // whole is at most 80 bytes.
    std::string GetStandbyName(bool bSuffix, int64_t nTime) const;
    // Host address, datacenter and folder joined by "/" (NormalizeVuvPath
    // of the three joined by backslashes).
    std::string GetInventoryPath() const;
    // Clears both flags of every disk entry, then marks the first entry
    // first and the last one last (a single disk is both).
    void MarkFirstAndLastDisk();

    // ---- stored data (vdrmachinefiles.cpp)

    // Opens generation nGeneration of stored file nFileId of directory
    // (nApplId, nDirId): the entry of the directory's file store when it
    // holds one, else the stored file itself.  Empty when neither opens;
    // errors stay inside.  pIterator may be null (only its path is used).
    VuvStoredReader OpenStoredFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                   int64_t nDirId, int64_t nFileId, int64_t nGeneration,
                                   extendfs::CIDIterator* pIterator) const;
    // Whether the stored file is named exactly "config.txt"; false for appl
    // and dir id both 0 or a file whose header cannot be read.  A name read
    // sets the configuration kind (false for a name ending in ".xml").
    bool IsConfigFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId, int64_t nDirId,
                      int64_t nFileId, int64_t nGeneration, extendfs::CIDIterator* pIterator);
    // nFileId = the id of the directory's stored "config.txt", the loose
    // files first, then the file store's entries; 0 when there is none.  A
    // file store that cannot be opened may leave its error in error.
    void FindConfigFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                        int64_t nDirId, int64_t& nFileId, CApiError& error);
    // Finds the configuration file id when it is not known yet (it may stay
    // 0), then sets the generation to restore: nGeneration when not 0, else
    // the newest generation of the configuration file in the file store, or
    // when it has none the newest loose one (0 when none).  False, the
    // generation unchanged, when the directory's file store cannot be opened
    // (its error in error).
    bool ResolveConfigGeneration(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nGeneration,
                                 CApiError& error);
    // The newest stored generation of the configuration file over loose
    // files and file store; -1 when there is none (or appl or dir id is 0).
    // A configuration file id found on the way is kept.
    int64_t GetNewestConfigGeneration(int64_t nAccountId, int64_t nClientId, int64_t nRequestId);
    // The machine directory's loose stored files other than "config.txt",
    // by (file id, generation): the stored name in m_sName, the file id in
    // m_lDirID.  Ends at the first file whose header cannot be read.  The
    // configuration kind ends as the last file listed set it.
    std::map<std::pair<int64_t, int64_t>, VUVConfigureList> ListMachineFiles(int64_t nAccountId, int64_t nClientId,
                                                                             int64_t nRequestId);
    // The disk files of the newest generation listed: each loose file other
    // than the configuration file whose generation is at least the newest
    // seen so far goes into files (by file id), then each gets its stored
    // name and recorded last generation; the first file whose header cannot
    // be read ends the naming.  nNewest: the newest generation seen.
    void ListNewestDiskFiles(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                             int64_t nDirId, std::map<int64_t, VuvDiskEntry>& files, int64_t& nNewest,
                             CApiError& error);
    // Each disk entry's stored size (the stored file's, or its file-store
    // entry's, size as its header is read through the record's path
    // manager; 0 when the header cannot be read), for the set's account,
    // client and request and the record's generation; the sum.
    int64_t ComputeDiskSizes(const CVDRBackupSet& set);

    // Fields, as the set's loader and the activity fill them.
    CBasicPathManager* m_pPathManager = nullptr;
    int64_t m_nServerId = 0;     // vuv_servers id as joined (0: the set's default)
    int64_t m_nHostId = 0;       // esx_id (0: the set's default)
    int64_t m_nApplId = 0;
    int64_t m_nDirId = 0;
    int64_t m_nConfigId = 0;     // below 1: not known yet
    int64_t m_nGeneration = 0;   // the generation to restore
    std::string m_sDatacenter;
    std::string m_sHost;
    std::string m_sFolder;       // "/" held as empty text
    int32_t m_nDiskCount = 0;
    std::string m_sServerAddress;
    int32_t m_nServerPort = 0;
    std::string m_sHostAddress;
    std::string m_sHostUser;
    std::string m_sHostPassword;  // clear, in memory only; see SetHostPassword
    std::vector<VuvDiskEntry> m_Disks;
    std::string m_sName;
    int64_t m_nFlags = 0;
    int64_t m_nLastGeneration = 0;
    int32_t m_nPowerOnPriority = 0;
    int64_t m_nVbsId = 0;
    int64_t m_nVmId = 0;          // 0: not looked up yet
    int32_t m_nState = 0;         // the machine thread's result state
    bool m_bConfigKind = true;    // false when the last name read ends in ".xml"
    // Why the machine cannot be restored although it loaded (its host's
    // password did not decode or is too long); number 0 when nothing.
    CApiError m_HostError;
};

// The stored name behind a data header just read from reader (the header's
// name length in characters, UTF-16LE where the header says so), as UTF-8,
// the whole name whatever its length; empty when the read fails.
std::string ReadStoredFileNameFromReader(QvDataReader& reader, const extendfs::CDataHeader& header);

// The time (seconds since 1970) as local time, "_YYYY-MM-DD-HHMM" (16
// characters).
std::string FormatStandbyTimeSuffix(int64_t nTime);

// The stored name (text1 of the description) of machine directory (nApplId,
// nDirId) of the set on the live storage; empty when there is none.
std::string GetStoredDirectoryName(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                   int64_t nDirId, CApiError& error);

// poweronprio_delay of the set's vuv_vbs row (found by client and request:
// one row per set; the account id is not used) into nDelay (0 when there is
// no row); false with a DB error.
bool GetPowerOnPriorityDelay(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t& nDelay,
                             CApiError& error);
// vbs_id of the set's vuv_vbs row (as for GetPowerOnPriorityDelay) into
// nVbsId (0 when there is no row); false with a DB error.
bool GetVuvVbsId(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t& nVbsId, CApiError& error);

// The most frequent text of column 0 of the rows (read to their end); among
// equal counts the first in byte order; empty when there are no rows.
std::string MostFrequentText(ApiResultSet& rows);
