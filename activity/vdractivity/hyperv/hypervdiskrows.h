// What a Hyper-V standby machine holds, as this server records it: the
// restored generation in vuv_machines.last_gen and one vuv_disks row per
// disk the standby-VM server reported after the restore; and the change
// check that compares them with the wanted generation and the disks the
// server reports now, so that an unchanged machine is skipped.
//
// Disk names: the server reports a disk's name or its path on the host;
// both sides are compared by their last path component (after the last
// "\" or "/"), ignoring case, so a bare name and a host path match.
//
// Statements run on a pooled connection of the system database with bound
// values; a DB error has the connection's number (-2 without one), its text
// and type 0x304.  No lock: one machine thread uses one record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CApiError;
class VUVConnection;
class CHyperVVirtualMachine;
struct VUVHyperVMachineList;

// One disk of the standby machine as the server reports it (a list item of
// a VUVHyperVMachine answer: first number, second text, second number,
// third text, last number).
struct HyperVRemoteDisk {
    int64_t nFileId = 0;
    std::string sName;  // the disk's name or host path
    int64_t nGeneration = 0;
    std::string sChangeId;
    int64_t nDiskKey = 0;
};

// The last path component of a disk name (after the last "\" or "/").
std::string HyperVDiskBaseName(const std::string& sName);

// A disk of a VUVHyperVMachine answer's item list.
HyperVRemoteDisk HyperVRemoteDiskOf(const VUVHyperVMachineList& item);

// Asks the server for the machine's disks (VUVHyperVMachine operation 1
// with the host account and the machine folder only).  False (disks empty,
// the answer's error in error) when the answer carries an error.
bool FetchHyperVRemoteDisks(VUVConnection& connection, const CHyperVVirtualMachine& machine,
                            const std::string& sMachineFolder, std::vector<HyperVRemoteDisk>& disks,
                            CApiError& error);

// The remote disk list of a change check; false when the server's answer
// carried an error (the machine then counts as changed).
using HyperVRemoteDiskSource = std::function<bool(std::vector<HyperVRemoteDisk>& disks)>;

class CHyperVDiskRecord {
public:
    // nVmId: vm_id of the machine's vuv_machines row, 0 when it has none.
    explicit CHyperVDiskRecord(int64_t nVmId) : m_nVmId(nVmId) {}

    // last_gen of the row; 0 for vm id 0, without a row, or with a DB error
    // (in error).
    int64_t LoadLastGeneration(CApiError& error) const;
    // Whether the machine must be restored: changed for a chain step, when
    // nStoredLastGeneration differs from nRestorePoint, without disk rows,
    // when the server's answer fails, or when a row finds no remote disk of
    // its name or one whose generation or change id (ignoring case)
    // differs; remote disks without a row do not count.  False only with a
    // DB error reading the rows (bChanged untouched then); remoteDisks is
    // asked only when the rows decide.
    bool IsMachineChanged(bool bChainStep, int64_t nStoredLastGeneration, int64_t nRestorePoint,
                          const HyperVRemoteDiskSource& remoteDisks, bool& bChanged, CApiError& error) const;
    // Replaces the machine's rows in one transaction: the old rows go; with
    // nErrorCount 0 one row per disk whose name ends in vhd, avhd, vhdx,
    // avhdx or xml (ignoring case) is written (datastore empty).  With
    // errors the machine keeps no rows, so the next check finds it changed.
    // Nothing for vm id 0 (true).  False with a DB error: nothing changed.
    bool ReplaceDiskRows(const std::vector<HyperVRemoteDisk>& disks, int32_t nErrorCount, CApiError& error) const;
    // vuv_machines.last_gen = nGeneration (the stored generation restored);
    // nothing for vm id 0.  False with a DB error.
    bool SaveLastGeneration(int64_t nGeneration, CApiError& error) const;

private:
    int64_t m_nVmId;
};
