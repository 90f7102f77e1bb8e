/*
 * Puts, takes and sizes one 4-byte item count, and only when bit 2 of nParts asks for it, so that
 * writer, reader and announced size agree for the same parts.
 */
#include "api/apiemptymessage.h"

#include "api/xdrarchive.h"

namespace {
constexpr int kListPart = 2;
}  // namespace

bool Api_EmptyMessage::Write(XDRArchive* pArchive, int nParts) {
    return (nParts & kListPart) == 0 || pArchive->PutInt32(0);
}

bool Api_EmptyMessage::Read(XDRArchive* pArchive, int nParts) {
    return (nParts & kListPart) == 0 || ReadMore(pArchive);
}

int64_t Api_EmptyMessage::GetSize(XDRArchive*, int nParts) const {
    return (nParts & kListPart) != 0 ? 4 : 0;
}

bool Api_EmptyMessage::ReadMore(XDRArchive* pArchive) {
    int nCount = 0;
    return pArchive->GetInt32(&nCount);
}

Abstract_Api_Structure* Api_EmptyMessage::Clone() const {
    auto* pClone = new Api_EmptyMessage(m_nMessageId, m_nVersion);
    CopyBaseValues(pClone);
    return pClone;
}

// A null target, or the message itself, is handed back untouched.
Abstract_Api_Structure* Api_EmptyMessage::CopyValues(Abstract_Api_Structure* pTarget) const {
    if (pTarget != nullptr && pTarget != this) CopyBaseValues(pTarget);
    return pTarget;
}
