// One node of a browse view: the tree of a backup set's applications and,
// below each, its directories arranged by the levels of their stored path
// names (backslash-separated).  Each node carries a directory's statistics
// and, once the tree is aggregated, the sums over its whole subtree.
//
// A tree is built by one thread and never changed once it is handed out, so
// its readers take no lock.  Every walk over a tree (aggregation, the file
// writer, the destructor) is iterative: a deep directory tree costs heap,
// not stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Statuses of a node.
constexpr int32_t kViewStatusNormal = 0;
constexpr int32_t kViewStatusListFailed = 2;      // the application's directories could not be listed
constexpr int32_t kViewStatusNoEntry = 3;         // a stored directory without a description
constexpr int32_t kViewStatusDuplicate = 5;       // marker of two entries that lead to one node
constexpr int32_t kViewStatusProblemBelow = 6;    // a normal node with a problem somewhere below it

// The fifteen statistics: for kind k (0 library, 1 plain, 2 master, 3 delta,
// 4 archived), s[k] the protected bytes, s[5 + k] the stored bytes and
// s[10 + k] the number of generations (kept to 32 bits).
constexpr int kViewStatCount = 15;
// Their packed form in view files: s0 to s9 as 64-bit, s10 to s14 as 32-bit
// little-endian values.
constexpr int kPackedStatSize = 100;
void PackViewStats(const int64_t* pStats, unsigned char* pOut);
// The inverse; s10 to s14 sign-extended.
void UnpackViewStats(const unsigned char* pIn, int64_t* pStats);

class CBSDirView {
public:
    CBSDirView() = default;
    explicit CBSDirView(std::string sName) : m_sName(std::move(sName)) {}
    virtual ~CBSDirView();
    CBSDirView(const CBSDirView&) = delete;
    CBSDirView& operator=(const CBSDirView&) = delete;

    // Whether a directory entry of this type places its first bracketed
    // component ("[server\share]") as one level.
    static bool IsBracketType(int32_t nType) { return nType == 4 || (nType >= 10 && nType <= 12); }

    // The node below pNode that the path names (backslash-separated; leading
    // and trailing backslashes ignored; two adjacent ones make an empty
    // component).  With bCreate the missing levels are made; without it null
    // when a level is missing.
    static CBSDirView* FindOrCreatePath(CBSDirView* pNode, const std::string& sPath, bool bCreate);
    // As FindOrCreatePath; with bBracket a path whose first component starts
    // with '[' and holds a ']' takes everything up to the first backslash
    // after that ']' as one component.
    static CBSDirView* FindOrCreateBracketPath(CBSDirView* pNode, const std::string& sPath, bool bCreate,
                                               bool bBracket);
    // The child of that name (binary search; children stay sorted by byte
    // order); made in its place with bCreate, else null when missing.
    static CBSDirView* FindOrCreateChild(CBSDirView* pNode, const std::string& sName, bool bCreate);
    // The read-only lookup of the consoles and the archiving: below a child
    // of a bracket type the rest is resolved with its bracket rule.
    static const CBSDirView* FindPath(const CBSDirView* pRoot, const std::string& sPath);

    // Makes every node's statistics the sums over its subtree, its two
    // values the maxima, and a normal node with a non-zero status below it
    // status 6.
    static void Aggregate(CBSDirView* pNode);

    void ClearChildren();
    // Nodes below this one.
    int64_t CountDescendants() const;
    // Levels below this one (0 without children).
    int64_t Depth() const;
    void SetName(std::string sName) { m_sName = std::move(sName); }
    // Appends a child without keeping the order (the view-file reader: a
    // file holds the children in their order).
    CBSDirView* AppendChild();

    std::string m_sName;
    int32_t m_nEntryId = 0;        // the directory id of the entry placed here (32 bits)
    int32_t m_nApplicationId = 0;
    int32_t m_nType = 0;           // the entry's type; -1 for an application without an entry
    int32_t m_nStatus = 0;
    int32_t m_nValue2 = 0;         // when the statistics were last counted
    int32_t m_nValue1 = 0;         // the last change
    int64_t m_nStats[kViewStatCount] = {};
    std::vector<std::unique_ptr<CBSDirView>> m_Children;  // sorted by byte order of names
};

using BSDirViewPtr = std::shared_ptr<CBSDirView>;
