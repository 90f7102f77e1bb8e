// The view file of a browse view: the low 32 bits of the build time, then the
// node records of the tree, depth first, parents before children.  Every
// integer outside the packed statistics is signed 32-bit little-endian.
//
// Node record (n the name's length):
//   0 record length L = n + 132 (the bytes after this field), 4 application
//   id, 8 status, 12 entry id, 16 type, 20 n, 24 the name (no terminator),
//   24 + n the packed statistics (100 bytes), 124 + n value2, 128 + n value1,
//   132 + n the number of children.
// A record is n + 136 bytes, never more than 1024, so names are at most 888
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "system/browse/dirview.h"

constexpr size_t kViewRecordMax = 1024;
constexpr size_t kViewRecordFixed = 136;
constexpr size_t kViewNameMax = kViewRecordMax - kViewRecordFixed;  // 888
// The deepest tree a view file may hold (levels below the root); a deeper
// file is taken for damaged.
constexpr int64_t kViewDepthMax = 4096;

// Whether the tree can be written so that the reader takes it back: every
// name at most 888 bytes and the depth within kViewDepthMax.
bool ViewFitsFile(const CBSDirView& root);

// Encodes one node's record into pOut (room for kViewRecordMax bytes);
// returns its size, 0 when the name is too long.
size_t EncodeViewRecord(const CBSDirView& node, unsigned char* pOut);

// Writes the node records of the tree, depth first, each with one call of
// write (the bytes and their count).  A failed write ends the writing of
// that node's subtree; the result is false when any write failed.
bool WriteViewTree(const CBSDirView& root, const std::function<bool(const void*, size_t)>& write);

// Where the reader takes its bytes from: Read delivers exactly n bytes or
// fails; Remaining tells how many bytes are left.
class IViewByteSource {
public:
    virtual ~IViewByteSource() = default;
    virtual bool Read(void* pBuffer, size_t nBytes) = 0;
    virtual int64_t Remaining() const = 0;
};

// A source over bytes in memory (not owned).
class CViewMemorySource : public IViewByteSource {
public:
    CViewMemorySource(const unsigned char* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    bool Read(void* pBuffer, size_t nBytes) override;
    int64_t Remaining() const override { return static_cast<int64_t>(m_nSize - m_nAt); }

private:
    const unsigned char* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

// Reads the records of a tree into root (its children replaced), calling
// onNode (when given) after each node read.
// Every record is checked: L at most 1024, the name length n = L - 132, a
// child count from 0 to what the bytes left can hold, the depth within
// kViewDepthMax.  False on the first record that fails or is cut short.
bool ReadViewTree(IViewByteSource& source, CBSDirView& root, std::function<void()> onNode = {});

// The whole file in memory: the build time and the tree.  Trailing bytes
// after the tree make the file damaged.
bool ParseViewFile(const unsigned char* pData, size_t nSize, int64_t& nBuildTime, CBSDirView& root);
