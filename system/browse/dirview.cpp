/*
 * Builds, searches and sums the tree of named nodes that makes up a browse view. Lookups descend
 * one path component at a time through FindOrCreateChild, whose binary search relies on the
 * children being sorted by name. Aggregate runs after the nodes have their own figures and rolls
 * them up to the root. The pack functions turn a node's statistics into fixed little-endian bytes
 * and back. Walks over the whole tree use explicit stacks, so depth costs heap and not call stack.
 */
#include "system/browse/dirview.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Writes the low nBytes bytes, lowest first, and drops the rest: 0x1234 in two bytes becomes 34
// 12.
void PutLE(unsigned char* p, uint64_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

uint64_t GetLE(const unsigned char* p, int nBytes)
{
    uint64_t n = 0;
    for (int i = 0; i < nBytes; ++i)
        n |= static_cast<uint64_t>(p[i]) << (8 * i);
    return n;
}

// The path without its leading and trailing backslashes.
std::string Trimmed(const std::string& sPath)
{
    const size_t nFirst = sPath.find_first_not_of('\\');
    if (nFirst == std::string::npos)
        return std::string();
    const size_t nLast = sPath.find_last_not_of('\\');
    return sPath.substr(nFirst, nLast - nFirst + 1);
}

}  // namespace

// The first ten values take 8 bytes each, the others 4 bytes from offset 80, so index 10 lies at
// 80 and index 11 would lie at 84. pOut must hold 80 + 4 * (kViewStatCount - 10) bytes.
void PackViewStats(const int64_t* pStats, unsigned char* pOut)
{
    for (int i = 0; i < 10; ++i)
        PutLE(pOut + 8 * i, static_cast<uint64_t>(pStats[i]), 8);
    for (int i = 10; i < kViewStatCount; ++i)
        PutLE(pOut + 80 + 4 * (i - 10), static_cast<uint64_t>(pStats[i]), 4);
}

void UnpackViewStats(const unsigned char* pIn, int64_t* pStats)
{
    for (int i = 0; i < 10; ++i)
        pStats[i] = static_cast<int64_t>(GetLE(pIn + 8 * i, 8));
    // Going through int32_t restores the sign: the bytes FF FF FF FF come back as -1, not
    // 4294967295.
    for (int i = 10; i < kViewStatCount; ++i)
        pStats[i] = static_cast<int32_t>(static_cast<uint32_t>(GetLE(pIn + 80 + 4 * (i - 10), 4)));
}

CBSDirView::~CBSDirView()
{
    ClearChildren();
}

void CBSDirView::ClearChildren()
{
    // Iterative: the nodes to free are moved to a work list first, so a deep
    // tree does not recurse.
    std::vector<std::unique_ptr<CBSDirView>> pending = std::move(m_Children);
    m_Children.clear();
    while (!pending.empty()) {
        std::unique_ptr<CBSDirView> pNode = std::move(pending.back());
        pending.pop_back();
        for (auto& pChild : pNode->m_Children)
            pending.push_back(std::move(pChild));
        // The moved-from pointers are null but still in the vector. pNode's destructor calls
        // ClearChildren at the end of this pass and would follow them if they stayed.
        pNode->m_Children.clear();
    }
}

int64_t CBSDirView::CountDescendants() const
{
    int64_t nCount = 0;
    std::vector<const CBSDirView*> pending{this};
    while (!pending.empty()) {
        const CBSDirView* pNode = pending.back();
        pending.pop_back();
        nCount += static_cast<int64_t>(pNode->m_Children.size());
        for (const auto& pChild : pNode->m_Children)
            pending.push_back(pChild.get());
    }
    return nCount;
}

// Counts levels below this node: 0 without children, 2 for a chain of child and grandchild.
int64_t CBSDirView::Depth() const
{
    int64_t nDepth = 0;
    std::vector<std::pair<const CBSDirView*, int64_t>> pending{{this, 0}};
    while (!pending.empty()) {
        const auto [pNode, nLevel] = pending.back();
        pending.pop_back();
        nDepth = std::max(nDepth, nLevel);
        for (const auto& pChild : pNode->m_Children)
            pending.emplace_back(pChild.get(), nLevel + 1);
    }
    return nDepth;
}

// Adds a nameless node at the end without sorting. The caller must name appended nodes in
// ascending order, or FindOrCreateChild will miss them.
CBSDirView* CBSDirView::AppendChild()
{
    m_Children.push_back(std::make_unique<CBSDirView>());
    return m_Children.back().get();
}

CBSDirView* CBSDirView::FindOrCreateChild(CBSDirView* pNode, const std::string& sName, bool bCreate)
{
    auto it = std::lower_bound(pNode->m_Children.begin(), pNode->m_Children.end(), sName,
                               [](const std::unique_ptr<CBSDirView>& pChild, const std::string& s) {
                                   return pChild->m_sName.compare(s) < 0;
                               });
    // lower_bound gives the first name not less than sName, which may be a different one. With
    // children "a" and "c", a search for "b" stops at "c"; inserting there keeps the order.
    if (it != pNode->m_Children.end() && (*it)->m_sName == sName)
        return it->get();
    if (!bCreate)
        return nullptr;
    return pNode->m_Children.insert(it, std::make_unique<CBSDirView>(sName))->get();
}

CBSDirView* CBSDirView::FindOrCreatePath(CBSDirView* pNode, const std::string& sPath, bool bCreate)
{
    const std::string sRest = Trimmed(sPath);
    if (sRest.empty())
        return pNode;
    size_t nFrom = 0;
    for (;;) {
        const size_t nSep = sRest.find('\\', nFrom);
        const std::string sComponent = sRest.substr(nFrom, nSep == std::string::npos ? std::string::npos : nSep - nFrom);
        pNode = FindOrCreateChild(pNode, sComponent, bCreate);
        if (pNode == nullptr || nSep == std::string::npos)
            return pNode;
        nFrom = nSep + 1;
    }
}

// With bBracket set, a first component starting with "[" runs to the first backslash after the
// "]", so backslashes inside the brackets belong to the name: "[a\b]c\d" gives "[a\b]c", then "d".
// Without a closing bracket the path is split plainly.
CBSDirView* CBSDirView::FindOrCreateBracketPath(CBSDirView* pNode, const std::string& sPath, bool bCreate,
                                                bool bBracket)
{
    if (bBracket) {
        const size_t nFirst = sPath.find_first_not_of('\\');
        if (nFirst != std::string::npos && sPath[nFirst] == '[') {
            const size_t nClose = sPath.find(']', nFirst);
            if (nClose != std::string::npos) {
                const size_t nSep = sPath.find('\\', nClose);
                const std::string sComponent =
                    sPath.substr(nFirst, nSep == std::string::npos ? std::string::npos : nSep - nFirst);
                CBSDirView* pChild = FindOrCreateChild(pNode, sComponent, bCreate);
                if (pChild == nullptr || nSep == std::string::npos)
                    return pChild;
                return FindOrCreatePath(pChild, sPath.substr(nSep), bCreate);
            }
        }
    }
    return FindOrCreatePath(pNode, sPath, bCreate);
}

const CBSDirView* CBSDirView::FindPath(const CBSDirView* pRoot, const std::string& sPath)
{
    // The lookup never creates, so the tree is only read.
    CBSDirView* pMutableRoot = const_cast<CBSDirView*>(pRoot);
    const std::string sRest = Trimmed(sPath);
    if (sRest.empty())
        return pRoot;
    const size_t nSep = sRest.find('\\');
    if (nSep == std::string::npos)
        return FindOrCreateChild(pMutableRoot, sRest, false);
    CBSDirView* pChild = FindOrCreateChild(pMutableRoot, sRest.substr(0, nSep), false);
    if (pChild == nullptr)
        return nullptr;
    const std::string sBelow = sRest.substr(nSep + 1);
    // The type of the top-level node decides how the path below it is split, so that node has to
    // be found first.
    if (IsBracketType(pChild->m_nType))
        return FindOrCreateBracketPath(pChild, sBelow, false, true);
    return FindOrCreatePath(pChild, sBelow, false);
}

// Adds child totals onto a node's own figures in place, so it must run once per tree: 5 with leaf
// children 3 and 4 becomes 12, and a second run would make it 19.
void CBSDirView::Aggregate(CBSDirView* pRoot)
{
    // Post-order with an explicit stack: a node is summed once all its
    // children are.
    std::vector<std::pair<CBSDirView*, size_t>> stack{{pRoot, 0}};
    while (!stack.empty()) {
        auto& [pNode, nNext] = stack.back();
        if (nNext < pNode->m_Children.size()) {
            // nNext is advanced before the push, because emplace_back may move the stack's storage
            // and leave pNode and nNext dangling.
            CBSDirView* pChild = pNode->m_Children[nNext++].get();
            stack.emplace_back(pChild, 0);
            continue;
        }
        int64_t sums[kViewStatCount];
        std::memcpy(sums, pNode->m_nStats, sizeof sums);
        for (const auto& pChild : pNode->m_Children) {
            for (int i = 0; i < kViewStatCount; ++i)
                sums[i] = static_cast<int64_t>(static_cast<uint64_t>(sums[i]) +
                                               static_cast<uint64_t>(pChild->m_nStats[i]));
            pNode->m_nValue2 = std::max(pNode->m_nValue2, pChild->m_nValue2);
            pNode->m_nValue1 = std::max(pNode->m_nValue1, pChild->m_nValue1);
            // A node's own problem status is kept. ProblemBelow replaces just Normal and, not
            // being Normal itself, passes on up to the root.
            if (pNode->m_nStatus == kViewStatusNormal && pChild->m_nStatus != kViewStatusNormal)
                pNode->m_nStatus = kViewStatusProblemBelow;
        }
        // Wraps these sums to 32 bits, as a pack and unpack would, so a built view and a reloaded
        // one agree: 2147483647 + 1 becomes -2147483648.
        for (int i = 10; i < kViewStatCount; ++i)
            sums[i] = static_cast<int32_t>(static_cast<uint32_t>(sums[i]));
        std::memcpy(pNode->m_nStats, sums, sizeof sums);
        stack.pop_back();
    }
}
