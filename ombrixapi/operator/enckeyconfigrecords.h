// The item of EncKeyConfig (4424, version 3): a client's escrowed
// encryption keys (table qvbox_enckey) and three of its client-information
// attributes, for an operator program.  Operation 1 fills the client id,
// the received time and the two key types; 2 those and the two keys; 3 only
// the three attributes; the rest stays zero or empty.  The database upgrade
// also holds rows of qvbox_enckey in it without sending them.
//
// The keys travel and are held only in their stored (escrowed) form; they
// are secrets all the same: never logged or put in an error text, and
// cleared when the record is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

struct EncKeyConfigList {
    int64_t m_nBoxId = 0;            // box_id; low 32 bits on the wire
    int32_t m_nAccountKeyType = 0;   // acc_enc_type; 0 or less: no account key
    std::string m_sAccountKey;       // acc_key as stored; secret
    int32_t m_nBoxKeyType = 0;       // box_enc_type; 0 or less: no client key
    std::string m_sBoxKey;           // box_key as stored; secret
    int64_t m_nReceivedTime = 0;     // recv_time
    int64_t m_nAttribute14 = 0;      // client-information attributes 14 to 16, as numbers
    int64_t m_nAttribute15 = 0;
    int64_t m_nAttribute16 = 0;
    static const ApiRecordLayout& Layout();

    EncKeyConfigList() = default;
    EncKeyConfigList(const EncKeyConfigList&) = default;
    EncKeyConfigList& operator=(const EncKeyConfigList&) = default;
    ~EncKeyConfigList();
};
