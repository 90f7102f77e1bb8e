// Access to one storage filer (a row of storage_filer): an array or host
// that holds the volumes of the server's storage locations and makes
// snapshots of them.  The same four operations serve every kind of array;
// CreateStorageAccess picks the kind by the row's filer_type:
//
//   filer_type  class                   type name          reached through
//   1, 21       CNetAppAccess           "NetApp", "NetApp Cluster"  libqvstore_netapp.so
//   2           CSymantecAccess         "Symantec"         snapshot scripts
//   3           CEMCVNXAccess           "EMC VNX"          libqvstore_emc.so + mountfs/umountfs
//   4           CBSDZFSAccess           "BSD ZFS"          libqvstore_zfs.so
//   5           COracleZFSAccess        "Oracle ZFS"       libqvstore_oraclezfs.so
//   100         CGenericStorageAccess   "GenericStorage"   snapshot scripts
//
//   std::shared_ptr<CStorageAccess> access = CreateStorageAccess(row);
//   if (access && access->CreateSnapshot("vol1", "qvsys_5_1700000000", error)) ...
//
// Every failure goes to the caller's CApiError (kind 0x301 with the key's
// number unless said otherwise; a standard exception inside an operation
// gives -1, its text, kind 0x305).  Nothing here logs, and no password
// leaves the object but to the plug-in's StartConnection.  Objects may be
// used from any thread; the plug-in kinds serialise themselves
// (pluginaccess.h), the script kinds touch only their own texts.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class CApiError;

// The common base of storage access objects; no operations of its own.
class IStorageAccess {
public:
    virtual ~IStorageAccess() = default;
};

class CStorageAccess : public IStorageAccess {
public:
    CStorageAccess(int32_t nFilerType, std::string sTypeName);
    ~CStorageAccess() override = default;
    CStorageAccess(const CStorageAccess&) = delete;
    CStorageAccess& operator=(const CStorageAccess&) = delete;

    // The filer_type of the kind, and its fixed name.
    virtual int32_t GetFilerType() const;
    virtual std::string GetTypeName() const;

    // Appends the names of the filer's volumes to names, in the array's
    // order; a filer without volumes leaves names as it was and succeeds.
    // The script kinds fail with "RODOZIRIZ_DISABLED_FEATURE_ERR".
    virtual bool ListVolumes(std::list<std::string>& names, CApiError& error) = 0;
    // Whether what makes this kind's snapshots is at hand, known without
    // reaching the array: the plug-in kinds load their plug-in (false with
    // its error when the library is missing, lacks a function or does not
    // initialise); the script kinds are always ready.
    virtual bool CanMakeSnapshots(CApiError& error);
    // Makes, and removes, the named snapshot of a volume (for EMC VNX, a
    // share) on the array.
    virtual bool CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) = 0;
    virtual bool DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) = 0;
    // Appends the names of the volume's snapshots as the array lists them
    // (a ZFS host: "volume@name").  Only the plug-in kinds can list
    // (CanListSnapshots); the others fail with
    // "RODOZIRIZ_DISABLED_FEATURE_ERR" ("ListSnapshots").
    virtual bool CanListSnapshots() const { return false; }
    virtual bool ListSnapshots(const std::string& sVolume, std::list<std::string>& names, CApiError& error);
    // Where a storage location lies inside a snapshot: sOut gets the
    // snapshot's root for the location's volume, then the location's path
    // relative to the volume path, ending in "/".  sVolumeName, sVolumePath
    // and sSnapshotPath are the vol_name, vol_path and snap_path of the
    // volume's storage_volume row, sLocationPath the location's path.
    // The default root is sSnapshotPath/sSnapshot/.  A location that is not
    // the volume path or below it (RelativeToVolume) fails with
    // "RODOZIRIZ_DIR_NAME_ERR"; on failure sOut is unspecified.
    virtual bool ConstructSnapPath(std::string& sOut, const std::string& sLocationPath, const std::string& sVolumeName,
                                   const std::string& sSnapshot, const std::string& sVolumePath,
                                   const std::string& sSnapshotPath, CApiError& error);

protected:
    // sOut = sRoot + "/" when missing, then the part of sLocationPath after
    // sVolumePath without its leading "/"s, then "/" when missing.  The
    // location must be the volume path or lie below it, the prefix ending at
    // a "/" (volume /vol/data holds /vol/data/x, not /vol/data2/x); else
    // "RODOZIRIZ_DIR_NAME_ERR" and false.
    static bool RelativeToVolume(std::string& sOut, const std::string& sRoot, const std::string& sLocationPath,
                                 const std::string& sVolumePath, CApiError& error);

private:
    int32_t m_nFilerType;
    std::string m_sTypeName;
};

// The columns of a storage_filer row that choose and build an access object.
struct SStorageFilerRow {
    int64_t nFilerId = 0;
    int32_t nFilerType = 0;
    std::string sAddress;  // filer_addr
    std::string sParam1;   // filer_param1: user name, or the Symantec script argument
    std::string sParam2;   // filer_param2: stored password, or the create script
    std::string sParam3;   // filer_param3: the delete script
    int64_t nFlag = 0;     // filer_flag: bit 0 the connection flag
    int32_t nPort = 0;     // filer_port
};

// The access object of the row's kind (table above), or null for any other
// filer_type.
std::shared_ptr<CStorageAccess> CreateStorageAccess(const SStorageFilerRow& row);
