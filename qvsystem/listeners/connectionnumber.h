// The number of a new client or group connection: the director's next value
// of the sequence that also numbers activities (id kind 8), so that
// connections and activities never share a number.
#pragma once

#include <cstdint>

int64_t NextConnectionNumber();
