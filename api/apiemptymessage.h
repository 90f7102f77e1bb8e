// The message without header fields and without items.  The transport sends
// it where a protocol gives no response object of its own: the error
// response to a refused request, the answer to a request whose creator
// builds no response, and the unread response of a posted request.  Protocol
// code uses it for messages that carry nothing.
//
// On the wire the header part is empty and the list part is an item count:
// Write puts a count of 0; Read takes the count and keeps nothing (items
// without fields occupy no bytes).
#pragma once

#include <cstdint>

#include "api/apimessagebase.h"

class Api_EmptyMessage : public Abstract_Api_Structure {
public:
    Api_EmptyMessage(int nMessageId, int nVersion) : Abstract_Api_Structure(nMessageId, nVersion) {}
    ~Api_EmptyMessage() override = default;

    // Nothing to reset: the only field on the wire is written or read in one step.
    void ResetWrite() override {}
    void ResetRead() override {}
    // The items part (bit 2) puts the count 0; false: call again.
    bool Write(XDRArchive* pArchive, int nParts) override;
    // The items part (bit 2) takes the count; false: more input is needed, call again.
    bool Read(XDRArchive* pArchive, int nParts) override;
    // 4 with part 2, else 0.
    int64_t GetSize(XDRArchive* pArchive, int nParts) const override;
    // Takes a further count.
    bool ReadMore(XDRArchive* pArchive) override;
    // No records in memory: all 0.
    int GetItemSize() const override { return 0; }
    int GetHeaderSize() const override { return 0; }
    int GetMemorySize() const override { return 0; }
    Abstract_Api_Structure* Clone() const override;
    // Copies the base values only (there is nothing else).
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override;
};
