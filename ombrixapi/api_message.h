// Messages: what one request or one response carries behind its frame and
// header.  Every message of a protocol is an Api_Structure<Header, List>: one
// header record and a list of item records of one kind.  The transport
// handles messages only through the virtual operations of their base
// Abstract_Api_Structure (api/apimessagebase.h), which also defines the parts
// argument of Write, Read and GetSize (1 = the header record, 2 = the item
// count and the items); the message without header fields and items,
// Api_EmptyMessage, is the transport's too (api/apiemptymessage.h).
//
// The coding of every message is one piece of code, Api_RecordMessage, that
// works through the records' layouts (apirecord.h); the template only keeps
// the typed header and items.  A named message is declared in its family's
// header and defined in the family's .cpp file:
//
//     QV_DECLARE_MESSAGE(Ping_Request_Msg, PingReq, PingList, 7000, 1);   // header
//     QV_DEFINE_MESSAGE(Ping_Request_Msg);                                // .cpp
//
// so that the code of a message class is compiled once, not in every file
// that includes its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/apiemptymessage.h"
#include "api/apimessagebase.h"
#include "ombrixapi/apirecord.h"

// The coding of a message over the layouts of its header and item records.
// Write and Read are resumable: a false answer means "call again with the
// same arguments" and the parts, the item and the field already done are not
// done again.
class Api_RecordMessage : public Abstract_Api_Structure {
public:
    void ResetWrite() override;
    void ResetRead() override;
    bool Write(XDRArchive* pArchive, int nParts) override;
    // A read replaces the list.  Counts above MAX_ITEM_COUNT or negative read
    // as 0; the list ends once the body is used up or broken.
    bool Read(XDRArchive* pArchive, int nParts) override;
    int64_t GetSize(XDRArchive* pArchive, int nParts) const override;
    bool ReadMore(XDRArchive* pArchive) override;
    int GetItemSize() const override;
    int GetHeaderSize() const override;
    int GetMemorySize() const override;

    const ApiRecordLayout& HeaderLayout() const { return *m_pHeaderLayout; }
    const ApiRecordLayout& ItemLayout() const { return *m_pItemLayout; }
    // Number of item records in the list.
    virtual size_t ItemCount() const = 0;
    // The header record and item i (< ItemCount()), for code that works on
    // messages through their layouts.
    virtual const void* HeaderData() const = 0;
    virtual const void* ItemData(size_t nItem) const = 0;

    // Largest number of item slots reserved up front for one count.
    int64_t ReserveCap() const;

    // 0 nothing written, 1 header done, 2 count done and items in progress.
    int32_t m_nWriteState = 0;
    int32_t m_nWriteIndex = 0;
    // 0 nothing read, 1 header done, 2 count done and items in progress.
    int32_t m_nReadState = 0;
    int32_t m_nItemsLeft = 0;
    // Field counters of the header and of the item being written or read.
    int32_t m_nHeaderWriteField = 0;
    int32_t m_nHeaderReadField = 0;
    int32_t m_nItemWriteField = 0;
    int32_t m_nItemReadField = 0;

protected:
    Api_RecordMessage(int nMessageId, int nVersion, const ApiRecordLayout& header, const ApiRecordLayout& item)
        : Abstract_Api_Structure(nMessageId, nVersion), m_pHeaderLayout(&header), m_pItemLayout(&item) {}
    Api_RecordMessage(const Api_RecordMessage&) = default;
    Api_RecordMessage& operator=(const Api_RecordMessage&) = default;

    // Typed storage, kept by the template.
    virtual void* MutableHeaderData() = 0;
    // The record that receives the item being read.
    virtual void* StagingData() = 0;
    // Appends the staging record to the list and clears the staging record.
    virtual void AppendStaging() = 0;
    virtual void ClearItems() = 0;
    // Room for nTotal items; may throw std::bad_alloc or std::length_error.
    virtual void ReserveItems(size_t nTotal) = 0;

    // Copies the coding progress into the target.
    void CopyProgress(Api_RecordMessage* pTarget) const;

private:
    bool ReadItems(XDRArchive* pArchive);
    bool Reserve(XDRArchive* pArchive, int nCount);

    const ApiRecordLayout* m_pHeaderLayout;
    const ApiRecordLayout* m_pItemLayout;
};

template <class Header, class List>
class Api_Structure : public Api_RecordMessage {
public:
    using HeaderType = Header;
    using ListType = List;

    Api_Structure(int nMessageId, int nVersion)
        : Api_RecordMessage(nMessageId, nVersion, Header::Layout(), List::Layout()) {}
    Api_Structure(const Api_Structure&) = default;
    Api_Structure& operator=(const Api_Structure&) = default;
    ~Api_Structure() override = default;

    size_t ItemCount() const override { return m_Items.size(); }
    const void* HeaderData() const override { return &m_Header; }
    const void* ItemData(size_t nItem) const override { return &m_Items[nItem]; }

    // A copy of this message, of the same class (named messages override it).
    Abstract_Api_Structure* Clone() const override { return new Api_Structure(*this); }

    // Copies owner, sequence, status, error, header, items and progress into
    // a target of the same template instance; other targets get the base
    // values only.
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override {
        if (pTarget == nullptr || pTarget == this) return pTarget;
        CopyBaseValues(pTarget);
        if (auto* p = dynamic_cast<Api_Structure*>(pTarget)) {
            p->m_Items = m_Items;
            p->m_Header = m_Header;
            p->m_Staging = m_Staging;
            CopyProgress(p);
        }
        return pTarget;
    }

    // Receives the item being read; appended to the list once complete.
    List m_Staging;
    // The item records in wire order.
    std::vector<List> m_Items;
    Header m_Header;

protected:
    void* MutableHeaderData() override { return &m_Header; }
    void* StagingData() override { return &m_Staging; }
    void AppendStaging() override {
        m_Items.push_back(std::move(m_Staging));
        m_Staging = List();
    }
    void ClearItems() override { m_Items.clear(); }
    void ReserveItems(size_t nTotal) override { m_Items.reserve(nTotal); }
};

// A named message: a subclass of a template instance that fixes the message
// id and version and whose Clone makes the named class.  Declared in the
// family's header with QV_DECLARE_MESSAGE and defined once in its .cpp file
// with QV_DEFINE_MESSAGE.  Create() is the factory function of the protocol
// tables.
#define QV_DECLARE_MESSAGE(Name, Header, List, Id, Version)     \
    class Name : public Api_Structure<Header, List> {           \
    public:                                                     \
        static constexpr int MESSAGE_ID = (Id);                 \
        static constexpr int MESSAGE_VERSION = (Version);       \
        Name();                                                 \
        Name(const Name&);                                      \
        Name& operator=(const Name&) = default;                 \
        ~Name() override;                                       \
        static Abstract_Api_Structure* Create();                \
        Abstract_Api_Structure* Clone() const override;         \
    }

#define QV_DEFINE_MESSAGE(Name)                                              \
    Name::Name() : Api_Structure(MESSAGE_ID, MESSAGE_VERSION) {}             \
    Name::Name(const Name&) = default;                                       \
    Name::~Name() = default;                                                 \
    Abstract_Api_Structure* Name::Create() { return new Name(); }            \
    Abstract_Api_Structure* Name::Clone() const { return new Name(*this); }  \
    static_assert(true, "")
