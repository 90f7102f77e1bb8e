// The standby-machine restore another node asks this node to start
// (ActivityManagement operation 3, type 166; cluster/remotestart.h).
#pragma once

#include <cstdint>
#include <string>

class CApiError;

constexpr int kRemoteVUVActivityType = 166;

// The text is exactly three numbers, "client:set:restore point"
// (activity/common/startparameters.h; any other text:
// "QVERR_N1_REMOTE_START_REFUSED" with the type); StartVUVActivity with
// them, invalid machines restored.  True with the new activity's id, 0 when
// nothing started.
bool StartRemoteVUV(const std::string& sParameters, int64_t& nActivityId, CApiError& error);
