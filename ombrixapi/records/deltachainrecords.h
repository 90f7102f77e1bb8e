// Records of the operator's delta-chain information: the chain length in
// force for each backup type of a customer's client (or for one backup set).
// The request and answer headers come with the operator protocol's table.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// One backup type and the delta-chain length in force for it; 8 bytes on
// the wire (each value as an XDR int of its low 32 bits, read back
// sign-extended).
struct DeltaChainInfoList {
    int64_t m_lBackupType = 0;   // backup_type (a backup set's set_type)
    int64_t m_lChainLength = 0;  // chain_length in force
    static const ApiRecordLayout& Layout();
};
