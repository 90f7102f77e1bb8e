// What a deletion session does with a generation besides deleting it: hand
// it to the archiving server first, or record it in the directory's archive
// stub as archived.  The choice is made per item of a DeleteRequest from the
// session's deletion flags and the item's flags; the work itself is done by
// CDeleteActivity (ArchiveGenerations, AddStubRecords, ArchiveThenDelete in
// deletearchive.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace deletearchive {

// Deletion flags of the session's start.
constexpr int32_t kSessionArchiveFirst = 0x100;   // every deleted generation is archived first
                                                  // (forced under a delete lock)
constexpr int32_t kSessionArchiveOption = 0x200;  // archive option 2 of the archiving job
// Flags of a DeleteRequest item.
constexpr int32_t kItemArchiveFirst = 0x100;  // archive before deletion
constexpr int32_t kItemArchived = 0x400;      // archived by the client: a stub record (implies archiving)
constexpr int32_t kItemKeep = 0x1000;         // do not delete (only archive or stub)

// Marks of a generation of a deletion request.
constexpr uint8_t kMarkDelete = 2;
constexpr uint8_t kMarkArchive = 4;
constexpr uint8_t kMarkStub = 8;

// The marks an item gives a generation it names: bAllGenerations for an
// item of generation 0 or below (every generation of the file above 0),
// else the named generation.
//   delete  unless the item has kItemKeep;
//   archive for every item when the session has kSessionArchiveFirst; for a
//           named generation also with kItemArchiveFirst or kItemKeep;
//   archive and stub for a named generation with kItemArchived.
uint8_t ItemMarks(int32_t nSessionFlags, int32_t nItemFlags, bool bAllGenerations);

// The archive option of the session's archiving job: 2 with
// kSessionArchiveOption, else 0.
int64_t ArchiveOptions(int32_t nSessionFlags);

// What one file needs before its marked generations go, in the order of its
// chains.
struct FilePlan {
    std::vector<int64_t> archive;  // marked kMarkArchive
    std::vector<int64_t> stub;     // marked kMarkStub
};

}  // namespace deletearchive
