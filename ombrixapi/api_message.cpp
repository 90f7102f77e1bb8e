// The coding of every message: header record, item count and items, through
// the records' layouts.
#include "ombrixapi/api_message.h"

#include <algorithm>
#include <exception>

#include "api/xdrarchive.h"

Api_RecordMessage::Api_RecordMessage(int nMessageId, int nVersion, const ApiRecordLayout& header,
                                     const ApiRecordLayout& item, Maker pfnMaker)
    : Abstract_Api_Structure(nMessageId, nVersion), m_pHeaderLayout(&header), m_pItemLayout(&item), m_pfnMaker(pfnMaker) {}

Api_RecordMessage::Api_RecordMessage(const Api_RecordMessage& other) = default;
Api_RecordMessage& Api_RecordMessage::operator=(const Api_RecordMessage& other) = default;
Api_RecordMessage::~Api_RecordMessage() = default;

void Api_RecordMessage::ResetWrite() {
    m_nWriteState = 0;
    m_nWriteIndex = 0;
    m_nHeaderWriteField = 0;
}

void Api_RecordMessage::ResetRead() {
    m_nReadState = 0;
    m_nItemsLeft = 0;
    m_nHeaderReadField = 0;
}

bool Api_RecordMessage::Write(XDRArchive* pArchive, int nParts) {
    if (m_nWriteState == 0) {
        if (nParts & 1) {
            if (!apirecord::Write(*m_pHeaderLayout, HeaderData(), m_nHeaderWriteField, pArchive)) return false;
        }
        m_nWriteState = 1;
    }
    if (nParts & 2) {
        if (m_nWriteState == 1) {
            if (!pArchive->PutInt32(static_cast<int>(ItemCount()))) return false;
            m_nWriteState = 2;
            m_nWriteIndex = 0;
            m_nItemWriteField = 0;
        }
        while (m_nWriteIndex >= 0 && static_cast<size_t>(m_nWriteIndex) < ItemCount()) {
            if (!apirecord::Write(*m_pItemLayout, ItemData(static_cast<size_t>(m_nWriteIndex)), m_nItemWriteField,
                                  pArchive))
                return false;
            ++m_nWriteIndex;
            m_nItemWriteField = 0;
        }
    }
    m_nWriteState = 0;
    m_nHeaderWriteField = 0;
    return true;
}

bool Api_RecordMessage::Read(XDRArchive* pArchive, int nParts) {
    if (m_nReadState == 0) {
        if (nParts & 1) {
            if (!apirecord::Read(*m_pHeaderLayout, MutableHeaderData(), m_nHeaderReadField, pArchive)) return false;
        }
        m_nReadState = 1;
    }
    if (m_nReadState == 1) {
        ItemList().clear();
        m_nListWireBytes = 0;
        m_bCountOutOfRange = false;
    }
    if (!(nParts & 2)) {
        m_nReadState = 0;
        m_nHeaderReadField = 0;
        return true;
    }
    return ReadItems(pArchive);
}

int64_t Api_RecordMessage::GetSize(XDRArchive* pArchive, int nParts) const {
    int64_t nSize = 0;
    if (nParts & 1) nSize += apirecord::GetSize(*m_pHeaderLayout, HeaderData(), pArchive);
    if (nParts & 2) {
        nSize += 4;
        for (size_t i = 0; i < ItemCount(); ++i) nSize += apirecord::GetSize(*m_pItemLayout, ItemData(i), pArchive);
    }
    return nSize;
}

bool Api_RecordMessage::ReadMore(XDRArchive* pArchive) {
    if (m_nReadState == 0) m_nReadState = 1;
    return ReadItems(pArchive);
}

int Api_RecordMessage::GetItemSize() const { return static_cast<int>(m_pItemLayout->nSize); }

int Api_RecordMessage::GetHeaderSize() const { return static_cast<int>(m_pHeaderLayout->nSize); }

int Api_RecordMessage::GetMemorySize() const {
    return static_cast<int>(m_pHeaderLayout->nSize + m_pItemLayout->nSize * ItemCount());
}

int64_t Api_RecordMessage::LongestBody(int nParts, int64_t nItems) const {
    int64_t nBytes = 0;
    if (nParts & 1) nBytes += apirecord::MaxWireSize(*m_pHeaderLayout);
    if (nParts & 2) nBytes += 4 + std::max<int64_t>(nItems, 0) * apirecord::MaxWireSize(*m_pItemLayout);
    return nBytes;
}

int64_t Api_RecordMessage::ReserveCap() const {
    return std::max<int64_t>(1, apimessage::MAX_RESERVE_BYTES / static_cast<int64_t>(m_pItemLayout->nSize));
}

void Api_RecordMessage::CopyProgress(Api_RecordMessage* pTarget) const {
    pTarget->m_nWriteState = m_nWriteState;
    pTarget->m_nWriteIndex = m_nWriteIndex;
    pTarget->m_nReadState = m_nReadState;
    pTarget->m_nItemsLeft = m_nItemsLeft;
    pTarget->m_nHeaderWriteField = m_nHeaderWriteField;
    pTarget->m_nHeaderReadField = m_nHeaderReadField;
    pTarget->m_nItemWriteField = m_nItemWriteField;
    pTarget->m_nItemReadField = m_nItemReadField;
    pTarget->m_nListWireBytes = m_nListWireBytes;
    pTarget->m_nPageItems = m_nPageItems;
    pTarget->m_bCountOutOfRange = m_bCountOutOfRange;
}

Abstract_Api_Structure* Api_RecordMessage::Clone() const {
    Abstract_Api_Structure* pClone = m_pfnMaker();
    pClone->m_nMessageId = m_nMessageId;
    pClone->m_nVersion = m_nVersion;
    CopyValues(pClone);
    return pClone;
}

Abstract_Api_Structure* Api_RecordMessage::CopyValues(Abstract_Api_Structure* pTarget) const {
    if (pTarget == nullptr || pTarget == this) return pTarget;
    CopyBaseValues(pTarget);
    auto* p = dynamic_cast<Api_RecordMessage*>(pTarget);
    if (p != nullptr && p->m_pHeaderLayout == m_pHeaderLayout && p->m_pItemLayout == m_pItemLayout) {
        apirecord::Assign(*m_pHeaderLayout, p->MutableHeaderData(), HeaderData());
        p->ItemList() = ItemList();
        CopyProgress(p);
    }
    return pTarget;
}

namespace {

// A full list whose announced items are arriving grows to ARRIVING_GROWTH
// times the records it holds (they have arrived), never past the count
// announced: a large list is moved twice instead of once per doubling, and
// what is reserved stays a small multiple of what came.
constexpr size_t ARRIVING_GROWTH = 4;

void GrowForArriving(ApiRecordList& items, int32_t nItemsLeft) {
    const size_t nHave = items.size();
    const size_t nMore = std::min<size_t>(static_cast<size_t>(nItemsLeft),
                                          std::max<size_t>(nHave * (ARRIVING_GROWTH - 1), 4));
    try {
        items.reserve(nHave + nMore);
    } catch (const std::exception& e) {
        // The item's own read grows the list as it can, or fails.
        apimessage::ReportReserveFailure(e, __FILE__, __LINE__);
    }
}

}  // namespace

// Reads a count and that many items, appending them.
bool Api_RecordMessage::ReadItems(XDRArchive* pArchive) {
    if (m_nReadState == 1) {
        int nCount = 0;
        if (!pArchive->GetInt32(&nCount)) return false;
        if (nCount < 0 || nCount > apimessage::MAX_ITEM_COUNT) {
            m_bCountOutOfRange = true;
            nCount = 0;
        }
        // Items without fields take no bytes, so the body cannot bound their
        // count: beyond a small number the list is a protocol error (the
        // pump closes the connection) and nothing is read or kept.
        const bool bZeroSize = apirecord::MinWireSize(*m_pItemLayout) == 0;
        if (bZeroSize && nCount > apimessage::MAX_ZERO_SIZE_ITEMS) {
            pArchive->m_bProtocolError = true;
            nCount = 0;
        }
        // Records may take far more memory than their bytes (a large inline
        // block arrives in 4 bytes when empty): the records of a message
        // are bounded by the bytes its lists take on the wire, and a count
        // past the bound is a protocol error as well.
        if (nCount > 0 && !bZeroSize && !ItemMemoryFits(pArchive, nCount)) {
            pArchive->m_bProtocolError = true;
            nCount = 0;
        }
        // A failed reservation is logged and the count taken as 0.
        if (nCount > 0 && !bZeroSize && !Reserve(pArchive, nCount)) nCount = 0;
        m_nReadState = 2;
        m_nItemsLeft = nCount;
        m_nItemReadField = 0;
    }
    while (m_nItemsLeft > 0) {
        // Each item is read in place, behind the list, and joins it once
        // complete.
        ApiRecordList& items = ItemList();
        if (!items.HasStaged() && items.size() >= items.capacity()) GrowForArriving(items, m_nItemsLeft);
        if (!apirecord::Read(*m_pItemLayout, items.Stage(), m_nItemReadField, pArchive)) return false;
        items.Commit();
        m_nItemReadField = 0;
        --m_nItemsLeft;
        // Once the body is used up (or broken) every further item would
        // read as zeros: the list ends here and the pump reports the
        // overrun.
        if (pArchive->m_bReadPastEnd || pArchive->m_bProtocolError) m_nItemsLeft = 0;
    }
    m_nReadState = 0;
    m_nHeaderReadField = 0;
    return true;
}

// Adds this count's share of the body to the lists' wire bytes and weighs
// the records the list would then hold (those in it and as many of the
// announced ones as the rest of the body can hold at their smallest wire
// size) against apimessage::ItemMemoryLimit, or AnswerItemMemoryLimit for
// an answer; a list within the receiver's page fits.
bool Api_RecordMessage::ItemMemoryFits(const XDRArchive* pArchive, int nCount) {
    const int64_t nRemaining = pArchive->m_nMessageRemaining;
    if (nRemaining < 0) return true;
    m_nListWireBytes += 4 + nRemaining;
    const int64_t nArriving = std::min<int64_t>(nCount, nRemaining / apirecord::MinWireSize(*m_pItemLayout));
    const int64_t nRecords = static_cast<int64_t>(ItemCount()) + nArriving;
    if (m_nPageItems > 0 && nRecords <= m_nPageItems) return true;
    const int64_t nLimit = pArchive->m_bAnswerBody ? apimessage::AnswerItemMemoryLimit(m_nListWireBytes)
                                                   : apimessage::ItemMemoryLimit(m_nListWireBytes);
    return nRecords * static_cast<int64_t>(m_pItemLayout->nSize) <= nLimit;
}

// Room for the announced items, but never more than the rest of the body
// can hold, and never more than MAX_RESERVE_BYTES of item records: a count
// that the body could hold (a large body still to arrive) must not take
// memory before the items are there.
bool Api_RecordMessage::Reserve(XDRArchive* pArchive, int nCount) {
    int64_t nSlots = std::min<int64_t>(nCount, ReserveCap());
    if (pArchive->m_nMessageRemaining >= 0) {
        const int64_t nMin = std::max<int64_t>(apirecord::MinWireSize(*m_pItemLayout), 4);
        nSlots = std::min<int64_t>(nSlots, pArchive->m_nMessageRemaining / nMin);
    } else {
        nSlots = std::min<int64_t>(nSlots, apimessage::UNBOUNDED_RESERVE);
    }
    try {
        ItemList().reserve(ItemCount() + static_cast<size_t>(nSlots));
    } catch (const std::exception& e) {
        apimessage::ReportReserveFailure(e, __FILE__, __LINE__);
        return false;
    }
    return true;
}
