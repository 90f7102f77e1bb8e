// The packed forms of the library worker's tasks in pub_resume.resume_buff
// (the spill of its queues to the system database and their reload).
//
// Both forms are little-endian without padding.  Ids, times, the library id
// and the flags keep only their low 32 bits and come back sign-extended
// (a library id of -1 survives, a backup time beyond 2^31 - 1 does not);
// file_size keeps all 64 bits.  The field layouts are the tables in
// resumerecord.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/library/librarytask.h"

// LibraryTask: queues 1, 3, 4 and 5.
constexpr size_t kPackedLibraryTaskBytes = 80;
// CheckLinkTask: queue 2.
constexpr size_t kPackedCheckLinkBytes = 28;
// The longest resume_buff a reload reads; longer rows stay in the table.
constexpr size_t kResumeRowMaxBytes = 4096;

// Write the task into pOut (kPacked*Bytes bytes).
void PackResumeRecord(const LibraryTask& task, unsigned char* pOut);
void PackResumeRecord(const CheckLinkTask& task, unsigned char* pOut);
// Read a task from pIn (kPacked*Bytes bytes).
void UnpackResumeRecord(const unsigned char* pIn, LibraryTask& task);
void UnpackResumeRecord(const unsigned char* pIn, CheckLinkTask& task);
