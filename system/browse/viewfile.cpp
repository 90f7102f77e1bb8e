/*
 * Translates a browse tree to the bytes of a view file and back. ViewFitsFile tells beforehand
 * whether names and depth are within the reader's limits; WriteViewTree encodes node after node in
 * pre-order. ReadViewTree needs no end marks, since each record's child count tells where the next
 * node belongs. ParseViewFile takes the leading build time and demands that nothing follows the
 * tree.
 */
#include "system/browse/viewfile.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

void Put32(unsigned char* p, int32_t n)
{
    // Shifting fixes the byte order whatever the machine: 258 is stored as 2, 1, 0, 0.
    const uint32_t u = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t Get32(const unsigned char* p)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

bool ViewFitsFile(const CBSDirView& root)
{
    std::vector<std::pair<const CBSDirView*, int64_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [pNode, nLevel] = pending.back();
        pending.pop_back();
        // Level 4096 passes and 4097 does not, the same limit at which ReadViewTree gives up.
        if (pNode->m_sName.size() > kViewNameMax || nLevel > kViewDepthMax)
            return false;
        for (const auto& pChild : pNode->m_Children)
            pending.emplace_back(pChild.get(), nLevel + 1);
    }
    return true;
}

size_t EncodeViewRecord(const CBSDirView& node, unsigned char* pOut)
{
    const size_t n = node.m_sName.size();
    if (n > kViewNameMax)
        return 0;
    // A name of 3 bytes gives length 135 and a record of 139 bytes: the statistics start at 27 and
    // the child count at 135.
    Put32(pOut, static_cast<int32_t>(n + 132));
    Put32(pOut + 4, node.m_nApplicationId);
    Put32(pOut + 8, node.m_nStatus);
    Put32(pOut + 12, node.m_nEntryId);
    Put32(pOut + 16, node.m_nType);
    Put32(pOut + 20, static_cast<int32_t>(n));
    std::memcpy(pOut + 24, node.m_sName.data(), n);
    PackViewStats(node.m_nStats, pOut + 24 + n);
    Put32(pOut + 124 + n, node.m_nValue2);
    Put32(pOut + 128 + n, node.m_nValue1);
    Put32(pOut + 132 + n, static_cast<int32_t>(node.m_Children.size()));
    return n + kViewRecordFixed;
}

bool WriteViewTree(const CBSDirView& root, const std::function<bool(const void*, size_t)>& write)
{
    unsigned char buffer[kViewRecordMax];
    bool bAll = true;
    // Pre-order: children pushed in reverse so they come out in order.
    std::vector<const CBSDirView*> pending{&root};
    while (!pending.empty()) {
        const CBSDirView* pNode = pending.back();
        pending.pop_back();
        const size_t nSize = EncodeViewRecord(*pNode, buffer);
        // The parent's record is already out with its full child count, so after a false result
        // the output cannot be read back as this tree.
        if (nSize == 0 || !write(buffer, nSize)) {
            bAll = false;
            continue;  // its subtree is not written
        }
        for (auto it = pNode->m_Children.rbegin(); it != pNode->m_Children.rend(); ++it)
            pending.push_back(it->get());
    }
    return bAll;
}

bool CViewMemorySource::Read(void* pBuffer, size_t nBytes)
{
    // Compared by subtraction because m_nAt + nBytes could wrap; m_nAt never passes m_nSize. A
    // refused read consumes nothing.
    if (nBytes > m_nSize - m_nAt)
        return false;
    std::memcpy(pBuffer, m_pData + m_nAt, nBytes);
    m_nAt += nBytes;
    return true;
}

bool ReadViewTree(IViewByteSource& source, CBSDirView& root, std::function<void()> onNode)
{
    root.ClearChildren();
    unsigned char record[kViewRecordMax];
    // Each entry: a node still to get children, and how many it is owed.
    std::vector<std::pair<CBSDirView*, int32_t>> stack;
    CBSDirView* pNode = &root;
    for (;;) {
        unsigned char lengthField[4];
        if (!source.Read(lengthField, 4))
            return false;
        const int32_t nLength = Get32(lengthField);
        // The length field counts only what follows it: up to 1024 bytes
        // are taken, however long a name this process writes itself.
        if (nLength < 132 || static_cast<size_t>(nLength) > kViewRecordMax)
            return false;
        if (!source.Read(record, static_cast<size_t>(nLength)))
            return false;
        // The record was read without its length field, so offsets are 4 less than in
        // EncodeViewRecord. This match also keeps the last field, which ends at 132 + n, inside
        // the bytes read.
        const int32_t nName = Get32(record + 16);
        if (nName != nLength - 132)
            return false;
        const size_t n = static_cast<size_t>(nName);
        pNode->m_nApplicationId = Get32(record);
        pNode->m_nStatus = Get32(record + 4);
        pNode->m_nEntryId = Get32(record + 8);
        pNode->m_nType = Get32(record + 12);
        pNode->m_sName.assign(reinterpret_cast<const char*>(record + 20), n);
        UnpackViewStats(record + 20 + n, pNode->m_nStats);
        pNode->m_nValue2 = Get32(record + 120 + n);
        pNode->m_nValue1 = Get32(record + 124 + n);
        const int32_t nChildren = Get32(record + 128 + n);
        if (onNode)
            onNode();
        // Every child takes a whole record of at least 136 bytes.
        if (nChildren < 0 || nChildren > source.Remaining() / static_cast<int64_t>(kViewRecordFixed))
            return false;
        if (nChildren > 0) {
            // A parent stays on the stack until the subtree of its last child is done, so the
            // stack's size is the current node's level. A node at level 4096 may thus exist but
            // have no children.
            if (static_cast<int64_t>(stack.size()) >= kViewDepthMax)
                return false;
            // The count was bounded by the bytes left, so damaged data cannot demand a huge
            // reservation: 1000 bytes allow 7 children.
            pNode->m_Children.reserve(static_cast<size_t>(nChildren));
            stack.emplace_back(pNode, nChildren);
        }
        // The next node to read: the next owed child of the deepest parent.
        while (!stack.empty() && stack.back().second == 0)
            stack.pop_back();
        if (stack.empty())
            return true;
        --stack.back().second;
        pNode = stack.back().first->AppendChild();
    }
}

bool ParseViewFile(const unsigned char* pData, size_t nSize, int64_t& nBuildTime, CBSDirView& root)
{
    CViewMemorySource source(pData, nSize);
    unsigned char timeField[4];
    if (!source.Read(timeField, 4))
        return false;
    // Set before the tree is read, so it changes even when the tree then fails.
    nBuildTime = Get32(timeField);
    return ReadViewTree(source, root) && source.Remaining() == 0;
}
