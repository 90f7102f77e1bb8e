// Messages: what one request or one response carries behind its frame and
// header.  Every message of a protocol has one header record and a list of
// item records of one kind.  The transport handles messages only through the
// virtual operations of their base Abstract_Api_Structure
// (api/apimessagebase.h), which also defines the parts argument of Write,
// Read and GetSize (1 = the header record, 2 = the item count and the items);
// the message without header fields and items, Api_EmptyMessage, is the
// transport's too (api/apiemptymessage.h).
//
// The coding of every message is one piece of code, Api_RecordMessage, that
// works through the records' layouts (apirecord.h); a message class only
// keeps the typed header and items (apirecordlist.h).  A named message is
// declared in its family's header and defined in the family's .cpp file:
//
//     QV_DECLARE_MESSAGE(Ping_Request_Msg, PingReq, PingList, 7000, 1);   // header
//     QV_DEFINE_MESSAGE(Ping_Request_Msg);                                // .cpp
//
// so that the code of a message class is compiled once, not in every file
// that includes its header.  Api_Structure<Header, List> is the unnamed form,
// for messages made on the spot (tests, tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/apiemptymessage.h"
#include "api/apimessagebase.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/apirecordlist.h"

// The coding of a message over the layouts of its header and item records.
// Write and Read are resumable: a false answer means "call again with the
// same arguments" and the parts, the item and the field already done are not
// done again.  Copying, cloning and the item list work through the layouts
// too, so the template below adds almost no code per message class.
class Api_RecordMessage : public Abstract_Api_Structure {
public:
    void ResetWrite() override;
    void ResetRead() override;
    bool Write(XDRArchive* pArchive, int nParts) override;
    // A read replaces the list.  Counts above MAX_ITEM_COUNT or negative read
    // as 0 (and mark m_bCountOutOfRange); the list ends once the body is used up or broken.  A count of
    // items without bytes above MAX_ZERO_SIZE_ITEMS, or one whose records
    // would pass the memory bound of ItemMemoryLimit (over this read and
    // the ReadMore calls after it; AnswerItemMemoryLimit for an answer, and
    // never below m_nPageItems records), is a protocol error
    // (XDRArchive::m_bProtocolError) and no item of it is read.
    bool Read(XDRArchive* pArchive, int nParts) override;
    int64_t GetSize(XDRArchive* pArchive, int nParts) const override;
    bool ReadMore(XDRArchive* pArchive) override;
    int GetItemSize() const override;
    int GetHeaderSize() const override;
    int GetMemorySize() const override;
    // The header's and nItems items' longest wire forms (apirecord::MaxWireSize).
    int64_t LongestBody(int nParts, int64_t nItems) const override;
    // A new message of the same class (the one whose constructor registered
    // its maker), with id, version and every value copied.
    Abstract_Api_Structure* Clone() const override;
    // Copies owner, sequence, status, error, header, items and progress into
    // a target with the same header and item layouts; other targets get the
    // base values only.
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override;

    const ApiRecordLayout& HeaderLayout() const { return *m_pHeaderLayout; }
    const ApiRecordLayout& ItemLayout() const { return *m_pItemLayout; }
    // The header record and the items, for code that works on messages
    // through their layouts.
    virtual const void* HeaderData() const = 0;
    virtual void* MutableHeaderData() = 0;
    virtual const ApiRecordList& ItemList() const = 0;
    virtual ApiRecordList& ItemList() = 0;
    size_t ItemCount() const { return ItemList().size(); }
    const void* ItemData(size_t nItem) const { return ItemList().At(nItem); }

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
    // Bytes the lists read since the list was last replaced took on the
    // wire (each count and the rest of its frame's body): what bounds the
    // items' memory (apimessage::ItemMemoryLimit).
    int64_t m_nListWireBytes = 0;
    // The receiver's own bound on the list, when the protocol pages it: the
    // most items the answer to its request holds (a page).  A list of up to
    // this many items is read whatever memory its records take for their
    // bytes; 0: no page.  Set by the caller before the request is sent.
    int64_t m_nPageItems = 0;
    // A count of the list read since the list was last replaced was above
    // MAX_ITEM_COUNT or negative, so the list holds none of its items: a
    // receiver for which the list is the whole of something (what it leaves
    // out is deleted) refuses the message instead of taking it as empty.
    bool m_bCountOutOfRange = false;

protected:
    using Maker = Abstract_Api_Structure* (*)();

    // pfnMaker makes an empty message of the object's own class (Clone).
    // Out of line, like the copy operations: the base's members are many.
    Api_RecordMessage(int nMessageId, int nVersion, const ApiRecordLayout& header, const ApiRecordLayout& item,
                      Maker pfnMaker);
    Api_RecordMessage(const Api_RecordMessage& other);
    Api_RecordMessage& operator=(const Api_RecordMessage& other);
    ~Api_RecordMessage() override;
    // Copies the coding progress into the target.
    void CopyProgress(Api_RecordMessage* pTarget) const;

private:
    bool ReadItems(XDRArchive* pArchive);
    // Whether the records of nCount more items (at most as many as the rest
    // of the body can hold) stay within the memory bound; counts the body's
    // rest into m_nListWireBytes.  True without a body limit.
    bool ItemMemoryFits(const XDRArchive* pArchive, int nCount);
    bool Reserve(XDRArchive* pArchive, int nCount);

    const ApiRecordLayout* m_pHeaderLayout;
    const ApiRecordLayout* m_pItemLayout;
    Maker m_pfnMaker;
};

template <class Header, class List>
class Api_Structure : public Api_RecordMessage {
public:
    using HeaderType = Header;
    using ListType = List;

    Api_Structure(int nMessageId, int nVersion)
        : Api_RecordMessage(nMessageId, nVersion, Header::Layout(), List::Layout(), &MakeEmpty) {}
    // For a subclass: its own maker (a named message's Create).
    Api_Structure(int nMessageId, int nVersion, Maker pfnMaker)
        : Api_RecordMessage(nMessageId, nVersion, Header::Layout(), List::Layout(), pfnMaker) {}
    // Copies go through the layouts (no copy code per record type).
    Api_Structure(const Api_Structure& other) : Api_RecordMessage(other), m_Items(other.m_Items) {
        apirecord::Assign(Header::Layout(), &m_Header, &other.m_Header);
    }
    Api_Structure& operator=(const Api_Structure& other) {
        Api_RecordMessage::operator=(other);
        m_Items = other.m_Items;
        apirecord::Assign(Header::Layout(), &m_Header, &other.m_Header);
        return *this;
    }
    ~Api_Structure() override = default;

    const void* HeaderData() const override { return &m_Header; }
    void* MutableHeaderData() override { return &m_Header; }
    const ApiRecordList& ItemList() const override { return m_Items; }
    ApiRecordList& ItemList() override { return m_Items; }

    // The item records in wire order.
    ApiItems<List> m_Items;
    Header m_Header;

private:
    static Abstract_Api_Structure* MakeEmpty() { return new Api_Structure(0, 0); }
};

// A named message: a class of its own (not a template instance) that fixes
// the message id and version and whose Clone makes the named class.
// Declared in the family's header with QV_DECLARE_MESSAGE and defined once in
// its .cpp file with QV_DEFINE_MESSAGE.  Create() is the factory function of
// the protocol tables.  A named message with members of its own declares its
// class with QV_MESSAGE_CLASS_BODY and is defined with QV_DEFINE_MESSAGE too.
//
// Code that is handed an Abstract_Api_Structure reaches the typed header and
// items of either form through MessageHeader<H> and MessageItems<L> below.
#define QV_MESSAGE_CLASS_BODY(Name, Header, List, Id, Version)     \
public:                                                            \
    using HeaderType = Header;                                     \
    using ListType = List;                                         \
    static constexpr int MESSAGE_ID = (Id);                        \
    static constexpr int MESSAGE_VERSION = (Version);              \
    Name();                                                        \
    ~Name() override;                                              \
    static Abstract_Api_Structure* Create();                       \
    const void* HeaderData() const override;                       \
    void* MutableHeaderData() override;                            \
    const ApiRecordList& ItemList() const override;                \
    ApiRecordList& ItemList() override;                            \
    /* The item records in wire order. */                          \
    ApiItems<List> m_Items;                                        \
    Header m_Header

#define QV_DECLARE_MESSAGE(Name, Header, List, Id, Version)       \
    class Name : public Api_RecordMessage {                       \
        QV_MESSAGE_CLASS_BODY(Name, Header, List, Id, Version);   \
    }

#define QV_DEFINE_MESSAGE(Name)                                                                               \
    Name::Name()                                                                                              \
        : Api_RecordMessage(MESSAGE_ID, MESSAGE_VERSION, HeaderType::Layout(), ListType::Layout(), &Name::Create) \
    {}                                                                                                        \
    Name::~Name() = default;                                                                                  \
    Abstract_Api_Structure* Name::Create() { return new Name(); }                                             \
    const void* Name::HeaderData() const { return &m_Header; }                                                \
    void* Name::MutableHeaderData() { return &m_Header; }                                                     \
    const ApiRecordList& Name::ItemList() const { return m_Items; }                                           \
    ApiRecordList& Name::ItemList() { return m_Items; }                                                       \
    static_assert(true, "")

// The header of a message whose header record is H, or nullptr when the
// message is not one (another header layout, or not a record message).
template <class H>
H* MessageHeader(Abstract_Api_Structure* pMessage) {
    auto* pRecordMessage = dynamic_cast<Api_RecordMessage*>(pMessage);
    if (pRecordMessage == nullptr || &pRecordMessage->HeaderLayout() != &H::Layout())
        return nullptr;
    return static_cast<H*>(pRecordMessage->MutableHeaderData());
}

// The items of a message whose item record is L, or nullptr.
template <class L>
ApiItems<L>* MessageItems(Abstract_Api_Structure* pMessage) {
    auto* pRecordMessage = dynamic_cast<Api_RecordMessage*>(pMessage);
    if (pRecordMessage == nullptr || &pRecordMessage->ItemLayout() != &L::Layout())
        return nullptr;
    // Every message holds its items as an ApiItems of its item record.
    return static_cast<ApiItems<L>*>(&pRecordMessage->ItemList());
}
