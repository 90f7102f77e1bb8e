// A client's backup sets as the members of a replication group describe
// them to each other (GrpBackupSetList items): from each stored set's
// directory description its name, set type, change stamp (the description's
// sync time) and flags; a set whose description does not load carries
// 0x200.  The GrpBackupSet handler answers with them and the set checks
// compare them with the members' answers.  No state; any thread; the caller
// holds the set's (or the client's) lock while they read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "group/replicationdecision.h"
#include "ombrixapi/records/grpreplicationrecords.h"

// What the description of one stored set says.
struct GroupSetDescription {
    bool bExists = false;   // the set's folder exists
    std::string sName;
    int64_t nType = 0;
    int64_t nTime = 0;
    int64_t nFlags = 0;     // kReplicationSetUnread when the folder exists and the description does not load
};

GroupSetDescription ReadGroupSetDescription(int64_t nAccId, int64_t nBoxId, int64_t nReqId);
GrpBackupSetList GroupSetItem(int64_t nReqId, const GroupSetDescription& desc);
// Appends a record for every set folder (id 1 or more) of the client, in the
// id iterator's order; nothing when the client's folder does not exist.
void ListGroupStoredSets(int64_t nAccId, int64_t nBoxId, std::vector<GrpBackupSetList>& items);
