// Messages: what one request or one response carries behind its frame and
// header.  Every message of a protocol is an Api_Structure<Header, List>: one
// header record and a list of item records of one kind.  The transport
// handles messages only through the virtual operations of their base
// Abstract_Api_Structure (api/apimessagebase.h), which also defines the parts
// argument of Write, Read and GetSize (1 = the header record, 2 = the item
// count and the items); the message without header fields and items,
// Api_EmptyMessage, is the transport's too (api/apiemptymessage.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "api/apiemptymessage.h"
#include "api/apimessagebase.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apiclass.h"

template <class Header, class List>
class Api_Structure : public Abstract_Api_Structure {
public:
    using HeaderType = Header;
    using ListType = List;

    Api_Structure(int nMessageId, int nVersion) : Abstract_Api_Structure(nMessageId, nVersion) {}
    Api_Structure(const Api_Structure&) = default;
    Api_Structure& operator=(const Api_Structure&) = default;
    ~Api_Structure() override = default;

    void ResetWrite() override {
        m_nWriteState = 0;
        m_nWriteIndex = 0;
        m_Header.m_nWriteField = 0;
    }

    void ResetRead() override {
        m_nReadState = 0;
        m_nItemsLeft = 0;
        m_Header.m_nReadField = 0;
    }

    bool Write(XDRArchive* pArchive, int nParts) override {
        if (m_nWriteState == 0) {
            if (nParts & 1) {
                if (!m_Header.Write(pArchive)) return false;
            }
            m_nWriteState = 1;
        }
        if (nParts & 2) {
            if (m_nWriteState == 1) {
                if (!pArchive->PutInt32(static_cast<int>(m_Items.size()))) return false;
                m_nWriteState = 2;
                m_nWriteIndex = 0;
                for (List& item : m_Items) item.m_nWriteField = 0;
            }
            while (m_nWriteIndex >= 0 && static_cast<std::size_t>(m_nWriteIndex) < m_Items.size()) {
                if (!m_Items[m_nWriteIndex].Write(pArchive)) return false;
                ++m_nWriteIndex;
            }
        }
        m_nWriteState = 0;
        m_Header.m_nWriteField = 0;
        return true;
    }

    bool Read(XDRArchive* pArchive, int nParts) override {
        if (m_nReadState == 0) {
            if (nParts & 1) {
                if (!m_Header.Read(pArchive)) return false;
            }
            m_nReadState = 1;
        }
        // A read replaces the list.
        if (m_nReadState == 1) m_Items.clear();
        if (!(nParts & 2)) {
            m_nReadState = 0;
            m_Header.m_nReadField = 0;
            return true;
        }
        return ReadItems(pArchive);
    }

    int64_t GetSize(XDRArchive* pArchive, int nParts) const override {
        int64_t nSize = 0;
        if (nParts & 1) nSize += m_Header.GetSize(pArchive);
        if (nParts & 2) {
            nSize += 4;
            for (const List& item : m_Items) nSize += item.GetSize(pArchive);
        }
        return nSize;
    }

    bool ReadMore(XDRArchive* pArchive) override {
        if (m_nReadState == 0) m_nReadState = 1;
        return ReadItems(pArchive);
    }

    int GetItemSize() const override { return static_cast<int>(sizeof(List)); }
    int GetHeaderSize() const override { return static_cast<int>(sizeof(Header)); }
    int GetMemorySize() const override {
        return static_cast<int>(sizeof(Header) + sizeof(List) * m_Items.size());
    }

    Abstract_Api_Structure* Clone() const override {
        auto* pClone = new Api_Structure(m_nMessageId, m_nVersion);
        CopyValues(pClone);
        return pClone;
    }

    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override {
        if (pTarget == nullptr || pTarget == this) return pTarget;
        CopyBaseValues(pTarget);
        if (auto* p = dynamic_cast<Api_Structure*>(pTarget)) {
            p->m_Items = m_Items;
            p->m_Header = m_Header;
            p->m_nWriteState = m_nWriteState;
            p->m_nWriteIndex = m_nWriteIndex;
            p->m_nReadState = m_nReadState;
            p->m_nItemsLeft = m_nItemsLeft;
            p->m_Staging = m_Staging;
        }
        return pTarget;
    }

    // 0 nothing written, 1 header done, 2 count done and items in progress.
    int32_t m_nWriteState = 0;
    int32_t m_nWriteIndex = 0;
    // 0 nothing read, 1 header done, 2 count done and items in progress.
    int32_t m_nReadState = 0;
    int32_t m_nItemsLeft = 0;
    // Receives the item being read; appended to the list once complete.
    List m_Staging;
    // The item records in wire order.
    std::vector<List> m_Items;
    Header m_Header;

    // Largest number of item slots reserved up front for one count.
    static constexpr int64_t ReserveCap() {
        return std::max<int64_t>(1, apimessage::MAX_RESERVE_BYTES / static_cast<int64_t>(sizeof(List)));
    }

private:
    // Reads a count and that many items, appending them.
    bool ReadItems(XDRArchive* pArchive) {
        if (m_nReadState == 1) {
            int nCount = 0;
            if (!pArchive->GetInt32(&nCount)) return false;
            if (nCount < 0 || nCount > apimessage::MAX_ITEM_COUNT) nCount = 0;
            // A failed reservation is logged and the count taken as 0.
            if (nCount > 0 && !Reserve(pArchive, nCount)) nCount = 0;
            m_nReadState = 2;
            m_nItemsLeft = nCount;
            m_Staging.m_nReadField = 0;
        }
        while (m_nItemsLeft > 0) {
            if (!m_Staging.Read(pArchive)) return false;
            m_Items.push_back(m_Staging);
            m_Staging.m_nReadField = 0;
            --m_nItemsLeft;
            // Once the body is used up (or broken) every further item would
            // read as zeros: the list ends here and the pump reports the
            // overrun.
            if (pArchive->m_bReadPastEnd || pArchive->m_bProtocolError) m_nItemsLeft = 0;
        }
        m_nReadState = 0;
        m_Header.m_nReadField = 0;
        return true;
    }

    // Room for the announced items, but never more than the rest of the body
    // can hold, and never more than MAX_RESERVE_BYTES of item records: a
    // count that the body could hold (a large body still to arrive) must not
    // take memory before the items are there.
    bool Reserve(XDRArchive* pArchive, int nCount) {
        int64_t nSlots = std::min<int64_t>(nCount, ReserveCap());
        if (pArchive->m_nMessageRemaining >= 0) {
            int64_t nMin = std::max<int64_t>(List::MinWireSize(), 4);
            nSlots = std::min<int64_t>(nSlots, pArchive->m_nMessageRemaining / nMin);
        } else {
            nSlots = std::min<int64_t>(nSlots, apimessage::UNBOUNDED_RESERVE);
        }
        try {
            m_Items.reserve(m_Items.size() + static_cast<std::size_t>(nSlots));
        } catch (const std::exception& e) {
            apimessage::ReportReserveFailure(e, __FILE__, __LINE__);
            return false;
        }
        return true;
    }
};

// Named instances: a subclass with no members of its own that fixes the
// message id and version of a template instance.
#define QV_DECLARE_MESSAGE(Name, Header, List, Id, Version)                   \
    class Name : public Api_Structure<Header, List> {                         \
    public:                                                                   \
        static constexpr int MESSAGE_ID = (Id);                               \
        static constexpr int MESSAGE_VERSION = (Version);                     \
        Name() : Api_Structure<Header, List>(MESSAGE_ID, MESSAGE_VERSION) {}  \
        ~Name() override = default;                                           \
    }
