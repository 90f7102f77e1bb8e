// The FileQueue message (id 330, version 1) as the client and group
// dispatchers use it: one integer, 0 = the sender's queue is full, non-zero
// = go on; no items; an empty response.
#pragma once

#include <cstdint>
#include <memory>

class Abstract_Api_Structure;

// The value of a FileQueue request; 1 (go on) for a message that is not
// one.
int64_t FileQueueValue(Abstract_Api_Structure* pRequest);
// A new FileQueue request carrying the value.
std::unique_ptr<Abstract_Api_Structure> MakeFileQueueRequest(int64_t nValue);
