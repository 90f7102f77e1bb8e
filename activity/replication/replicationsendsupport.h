// What the files of the replication send share (replicationsend*.cpp):
// the queue entries it puts back, its clock and its display names.
#pragma once

#include <cstdint>
#include <string>

#include "qvsystem/director/directorrecords.h"

namespace replsend {

constexpr int32_t kKeyErrorType = 0x301;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t kInfoType = 0x101;
constexpr int32_t kExceptionType = 0x305;

// Seconds since the epoch (the installed clock, else the system's).
int64_t Now();
void SetClock(int64_t (*pfnClock)());

ReplicationRequest SendEntry(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nMemberId,
                             int32_t nKind);
// At the back unless an equal entry is queued; at the front replacing one.
void QueueAtBack(const ReplicationRequest& entry);
void QueueAtFront(const ReplicationRequest& entry);

std::string ActivityName(const char* pszKey);

}  // namespace replsend
