/*
 * Turns the set folders under a client's storage path into the records that members compare. The
 * list walk takes each id from the directory iterator, reads that folder's description and
 * converts it to a record. Errors from the file system are dropped here, so a caller learns of
 * trouble only through a missing record or a flag.
 */
#include "group/groupsetrecords.h"

#include <memory>

#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"

GroupSetDescription ReadGroupSetDescription(int64_t nAccId, int64_t nBoxId, int64_t nReqId)
{
    GroupSetDescription out;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccId, nBoxId, nReqId);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    CApiError ignored;
    if (pFS == nullptr || !pFS->CheckExists(sPath.c_str(), ignored))
        return out;
    out.bExists = true;
    CDirDesc desc(pFS);
    if (!desc.Load(sPath, ignored)) {
        // bExists is already true here, so this result differs from a missing folder: empty name,
        // type 0, time 0, flags 0x200.
        out.nFlags = kReplicationSetUnread;
        return out;
    }
    out.sName = desc.text1;
    out.nType = desc.headerValue3;
    out.nTime = desc.syncTime;
    out.nFlags = static_cast<int64_t>(desc.flags);
    return out;
}

GrpBackupSetList GroupSetItem(int64_t nReqId, const GroupSetDescription& desc)
{
    GrpBackupSetList item;
    item.m_nReqId = nReqId;
    item.m_sSetName = desc.sName;
    item.m_nSetType = desc.nType;
    item.m_nSetTime = desc.nTime;
    item.m_nSetFlags = desc.nFlags;
    return item;
}

void ListGroupStoredSets(int64_t nAccId, int64_t nBoxId, std::vector<GrpBackupSetList>& items)
{
    std::string sRoot;
    g_sPathManager.GetSetPath(sRoot, nAccId, nBoxId);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    CApiError ignored;
    if (pFS == nullptr || !pFS->CheckExists(sRoot.c_str(), ignored))
        return;
    CSimpleErrorHolder holder;
    std::unique_ptr<extendfs::CIDIterator> pSets = g_sPathManager.NewDirectoryIterator(&holder, nAccId, nBoxId);
    if (!pSets)
        return;
    int64_t nSetId = 0;
    while (pSets->Next(&nSetId, nullptr)) {
        // Ids below 1 are skipped, so set -2 yields no record; items already in the vector stay.
        if (nSetId >= 1)
            items.push_back(GroupSetItem(nSetId, ReadGroupSetDescription(nAccId, nBoxId, nSetId)));
    }
}
