// The set description a media order carries in its catalogue: the set's
// root directory description rearranged (FillSetDescFromDirDesc), the set
// number, the item format level (as the description's version) and the
// client's and customer's encryption cookies from the database, written as
// setdesc.dat into the current disk's catalogue and, when that is not the
// first disk, into DISK001's too.  Enciphered with the order's key; clear
// (type 0) only when the order has no key, so cookies never reach a medium
// in clear otherwise.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CDirDesc;
class CMediaDiskLayout;
struct MediaRequest;

// nItemLevel: 7, or 8 for item-level sets.  nKeyKind: where the key came
// from (a key without a kind is written as kind 1).  Errors:
// "QVERR_FAILED_TO_GET_ACC_INFO" (account id) or
// "QVERR_FAILED_TO_GET_QVBOX_INFO" (client id) for a missing row, the
// database error for a failed query, the writer's error with its path.
bool WriteMediaSetDescription(const CDirDesc& dir, const MediaRequest& request, int32_t nItemLevel,
                              int32_t nKeyKind, const std::string& sKey, CMediaDiskLayout& layout, CApiError& error);
