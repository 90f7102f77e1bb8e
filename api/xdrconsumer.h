// The message built for a message id and version that the protocol cannot
// read: it drains the announced body in chunks and keeps nothing.
#pragma once

#include "api/apimessagebase.h"

class XDRConsumer : public Abstract_Api_Structure {
public:
    XDRConsumer(int nMessageId, int nVersion, int nBodyLength);

    // Both set the bytes to drain back to the announced length.
    void ResetWrite() override;
    void ResetRead() override;
    // Writes nothing.
    bool Write(XDRArchive* pArchive, int nParts) override;
    // Drains one chunk of at most 1024 bytes; true once everything is drained.
    bool Read(XDRArchive* pArchive, int nParts) override;
    int64_t GetSize(XDRArchive* pArchive, int nParts) const override;
    bool ReadMore(XDRArchive* pArchive) override;
    int GetItemSize() const override;
    int GetHeaderSize() const override;
    int GetMemorySize() const override;
    Abstract_Api_Structure* Clone() const override;
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override;

    int m_nBodyLength = 0;
    int m_nToDrain = 0;
};
