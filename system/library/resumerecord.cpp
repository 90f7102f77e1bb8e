/*
 * Turns tasks into fixed byte layouts and back, driven by a table of integers and a table of
 * signatures for each task type. Pack and Unpack walk the same tables, so a changed offset or
 * width moves both directions together, while rows already stored in the former layout would be
 * misread.
 */
#include "system/library/resumerecord.h"
#include "util/lecursor.h"

#include <cstring>

namespace {

// One integer of a packed form: where it lies, how wide it is (4: the low
// 32 bits, read back sign-extended; 8: all of it) and the member it holds.
template <class Task>
struct PackedInteger {
    size_t nOffset;
    size_t nWidth;
    int64_t Task::*pMember;
};

// One 16-byte signature of a packed form.
template <class Task>
struct PackedSignature {
    size_t nOffset;
    unsigned char (Task::*pMember)[16];
};

// The offsets leave no gap: seven 4-byte fields end at 28, nFileSize at 36, three more at 48 and
// the two signatures at 80, which is kPackedLibraryTaskBytes. A field added here must raise that
// constant too, since callers size their buffers by it.
constexpr PackedInteger<LibraryTask> kLibraryTaskIntegers[] = {
    {0, 4, &LibraryTask::nAccountId},     {4, 4, &LibraryTask::nClientId},
    {8, 4, &LibraryTask::nSetId},         {12, 4, &LibraryTask::nApplicationId},
    {16, 4, &LibraryTask::nDirectoryId},  {20, 4, &LibraryTask::nFileId},
    {24, 4, &LibraryTask::nGeneration},   {28, 8, &LibraryTask::nFileSize},
    {36, 4, &LibraryTask::nBackupTime},   {40, 4, &LibraryTask::nPublicId},
    {44, 4, &LibraryTask::nFlags},
};
constexpr PackedSignature<LibraryTask> kLibraryTaskSignatures[] = {
    {48, &LibraryTask::firstSig},
    {64, &LibraryTask::fullSig},
};

// Here the signature comes first, so the integers start at 16 and end at 28,
// kPackedCheckLinkBytes.
constexpr PackedInteger<CheckLinkTask> kCheckLinkIntegers[] = {
    {16, 4, &CheckLinkTask::nPublicId},
    {20, 4, &CheckLinkTask::nAccountId},
    {24, 4, &CheckLinkTask::nClientId},
};
constexpr PackedSignature<CheckLinkTask> kCheckLinkSignatures[] = {
    {0, &CheckLinkTask::fullSig},
};

// A 4-byte field is a signed 32-bit value, widened with its sign.
int64_t LoadPackedInteger(const unsigned char* pIn, unsigned nWidth)
{
    const uint64_t nValue = LoadLE(pIn, nWidth);
    // A stored -1 loads as 4294967295; the step through int32_t makes it -1 again before it is
    // widened.
    if (nWidth == 4)
        return static_cast<int32_t>(static_cast<uint32_t>(nValue));
    return static_cast<int64_t>(nValue);
}

// The array sizes are deduced from the tables, so a longer table needs no change here. Nothing
// checks the room at pOut, which must reach the end of the farthest field.
template <class Task, size_t nIntegers, size_t nSignatures>
void Pack(const Task& task, const PackedInteger<Task> (&integers)[nIntegers],
          const PackedSignature<Task> (&signatures)[nSignatures], unsigned char* pOut)
{
    for (const PackedInteger<Task>& field : integers)
        StoreLE(pOut + field.nOffset, static_cast<uint64_t>(task.*field.pMember), static_cast<unsigned>(field.nWidth));
    for (const PackedSignature<Task>& field : signatures)
        std::memcpy(pOut + field.nOffset, task.*field.pMember, 16);
}

template <class Task, size_t nIntegers, size_t nSignatures>
void Unpack(const unsigned char* pIn, const PackedInteger<Task> (&integers)[nIntegers],
            const PackedSignature<Task> (&signatures)[nSignatures], Task& task)
{
    // Members that no table lists, nResumeId among them, fall back to their defaults here, so a
    // caller must set them after unpacking, as the reload does.
    task = Task();
    for (const PackedInteger<Task>& field : integers)
        task.*field.pMember = LoadPackedInteger(pIn + field.nOffset, static_cast<unsigned>(field.nWidth));
    for (const PackedSignature<Task>& field : signatures)
        std::memcpy(task.*field.pMember, pIn + field.nOffset, 16);
}

} // namespace

void PackResumeRecord(const LibraryTask& task, unsigned char* pOut)
{
    Pack(task, kLibraryTaskIntegers, kLibraryTaskSignatures, pOut);
}

void PackResumeRecord(const CheckLinkTask& task, unsigned char* pOut)
{
    Pack(task, kCheckLinkIntegers, kCheckLinkSignatures, pOut);
}

void UnpackResumeRecord(const unsigned char* pIn, LibraryTask& task)
{
    Unpack(pIn, kLibraryTaskIntegers, kLibraryTaskSignatures, task);
}

void UnpackResumeRecord(const unsigned char* pIn, CheckLinkTask& task)
{
    Unpack(pIn, kCheckLinkIntegers, kCheckLinkSignatures, task);
}
