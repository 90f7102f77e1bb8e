// Messages: what one request or one response carries behind its frame and
// header.  Every message is an Api_Structure<Header, List>: one header record
// and a list of item records of one kind.  The transport handles messages
// only through the virtual operations of Abstract_Api_Structure.
//
// Parts: the parts argument of Write, Read and GetSize is a bit set, 1 = the
// header record, 2 = the item count and the items.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "api/xdrarchive.h"
#include "ombrixapi/apiclass.h"
#include "ombrixapi/apierror.h"

class Api_Manager;

class Abstract_Api_Structure {
public:
    // Stores id and version; status 0, no owner, sequence 0, error cleared.
    Abstract_Api_Structure(int nMessageId, int nVersion);
    Abstract_Api_Structure(const Abstract_Api_Structure&) = default;
    Abstract_Api_Structure& operator=(const Abstract_Api_Structure&) = default;

    // Clears the resumable write progress (before the first Write of a send).
    virtual void ResetWrite() = 0;
    // Clears the read progress (before the first Read of a received body).
    virtual void ResetRead() = 0;
    // Resumable; false: call again with the same arguments.
    virtual bool Write(XDRArchive* pArchive, int nParts) = 0;
    // Resumable; false: more input is needed, call again.
    virtual bool Read(XDRArchive* pArchive, int nParts) = 0;
    // Bytes on the wire of the selected parts (equals what Write produces).
    virtual int64_t GetSize(XDRArchive* pArchive, int nParts) const = 0;
    // Reads a further count and that many items and appends them (a frame
    // continuing the list of a message still waiting).
    virtual bool ReadMore(XDRArchive* pArchive) = 0;
    // In-memory size of one item record, of the header record, and of the
    // header plus all items.
    virtual int GetItemSize() const = 0;
    virtual int GetHeaderSize() const = 0;
    virtual int GetMemorySize() const = 0;
    // A new message of the same kind with every value copied; caller owns it.
    virtual Abstract_Api_Structure* Clone() const = 0;
    // Copies the values into the target (of the same kind); returns it.
    virtual Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const = 0;
    virtual ~Abstract_Api_Structure();

    // The request's id (a response object keeps its request's id).
    int32_t m_nMessageId = 0;
    int32_t m_nVersion = 0;
    // Sent as a request header's status or a response's extra value (low 32
    // bits on the wire), set from them on receipt.
    int64_t m_nStatus = 0;
    // The connection that sent or received the message.
    std::shared_ptr<Api_Manager> m_pManager;
    // The frame's sequence number, set by the transport.
    uint64_t m_nSequence = 0;
    // A handler's failure; the transport sends it in the response header.
    CApiError m_Error;

protected:
    // Copies owner, sequence, status and error into the target.
    void CopyBaseValues(Abstract_Api_Structure* pTarget) const;
};

namespace apimessage {
// Largest item count accepted from a peer; larger (or negative) counts read
// as 0.
constexpr int32_t MAX_ITEM_COUNT = 50000000;
// Item slots reserved up front when the body length is not known.
constexpr int64_t UNBOUNDED_RESERVE = 4096;
// Memory reserved up front for the items of one count, whatever the count
// and the body length announce: at least one slot, at most this many bytes
// of item records.  The list grows as the items really arrive.
constexpr int64_t MAX_RESERVE_BYTES = 1 << 20;
// Logs a failed reservation of item slots (system log and event log).
void ReportReserveFailure(const std::exception& e, const char* pszFile, int nLine);
}  // namespace apimessage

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

// The message without header fields and without items.
using Api_EmptyMessage = Api_Structure<__EmptySendItem, __EmptySendItem>;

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
