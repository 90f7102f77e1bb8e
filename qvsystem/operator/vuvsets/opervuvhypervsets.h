// VUVConfigure 4 for a Hyper-V set (types 24, 32): the virtual machines
// stored in the set's host directories, one machine item per stored file
// whose name describes a machine.  No state, no locks; any thread.
#pragma once

#include "ombrixapi/operator/vuvconfigmessages.h"

// Appends the set's machines to the response and puts setting 87 in its
// header's power-on delay.  Only directories whose stored name (forward
// slashes) begins with "VirtualShare:HyperV" are read; the host part is the
// name from its 21st character on ("<HAVMs>", the group of clustered
// machines, counts as none).  Per directory, every stored file in
// ascending file id at its latest generation (loose or in the directory's
// file store, the higher one; the store's on a tie) is opened and its name
// read; a name that, cut at its first '(' and without trailing blanks, ends
// in ".VM" (any case) gives a machine item: the name, " (host)" added when
// there is a host, appl_id, dir_id and config_id the file's ids.  A file
// that does not open or whose header does not read ends the listing with
// its error; the items listed before stay.
void ListHyperVSetMachines(const VUVConfigureReq& header, VUVConfigure_Response_Msg& response);
