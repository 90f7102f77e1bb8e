// A standby set of one ESX machine with one disk, as the tests of the
// machine and disk threads restore it: machine "vms/db01" in folder "f" of
// data centre "dc" on host esx01 (root, "host-secret"), the standby-VM
// server at 127.0.0.1 on the given port, the disk "disk.vmdk" (file 2) on
// datastore ds1, the set's keys of both kinds and default datastore ds0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "extendfs/pathmanager.h"

struct SStandbySetShape {
    int64_t nAccount = 0;
    int64_t nClient = 0;
    int64_t nRequest = 0;
    int64_t nDir = 0;          // the machine's stored directory
    int nServerPort = 0;
    int64_t nFlags = 0;        // the machine's flags
    int64_t nLastGeneration = 0;
    int64_t nGeneration = 0;   // the generation to restore
    int64_t nStoredSize = 0;   // the stored disk file's size
};

inline std::shared_ptr<CVDRBackupSet> OneMachineStandbySet(const SStandbySetShape& shape)
{
    auto pSet = std::make_shared<CVDRBackupSet>(shape.nAccount, shape.nClient, shape.nRequest, &g_sPathManager);
    pSet->m_nVbsId = 1;
    pSet->m_nClientKeyType = 8;
    pSet->m_sClientKey = std::string(32, 'c');
    pSet->m_nAccountKeyType = 6;
    pSet->m_sAccountKey = std::string(16, 'a');
    pSet->m_sDefaultDatastore = "ds0";
    CVDRVirtualMachine machine(&g_sPathManager);
    machine.m_sName = "vms/db01";
    machine.m_sServerAddress = "127.0.0.1";
    machine.m_nServerPort = shape.nServerPort;
    machine.m_sHostAddress = "esx01";
    machine.m_sHostUser = "root";
    machine.SetHostPassword("host-secret");
    machine.m_nHostId = 6;
    machine.m_sDatacenter = "dc";
    machine.m_sHost = "h1";
    machine.SetFolder("f");
    machine.m_nApplId = 1;
    machine.m_nDirId = shape.nDir;
    machine.m_nConfigId = 1;
    machine.m_nVbsId = 1;
    machine.m_nFlags = shape.nFlags;
    machine.m_nLastGeneration = shape.nLastGeneration;
    machine.SetGeneration(shape.nGeneration);
    VuvDiskEntry disk;
    disk.m_nFileId = 2;
    disk.m_sName = "disk.vmdk";
    disk.m_sDatastore = "ds1";
    disk.m_nStoredSize = shape.nStoredSize;
    machine.m_Disks.push_back(disk);
    machine.MarkFirstAndLastDisk();
    pSet->m_Machines.push_back(machine);
    return pSet;
}
