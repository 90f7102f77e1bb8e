// A request sent without waiting for its answer, for callers that go on
// with other work meanwhile (the cluster's vote requests).
#pragma once

#include <cstdint>
#include <memory>

#include "api/apimanager.h"

class Abstract_Api_Structure;

// Classifies the request with the link's operation manager, builds the
// matching response with its message factory and queues the request for
// sending (Api_Manager::CallOperationAsync); the callback is called once,
// on one of the link's processing threads, with the response read (the
// manager deletes it afterwards).  The link owns the request in every case.
// False, nothing sent and the callback never called, without a link, on a
// link that is not connected, or for an operation the link's operation
// manager does not know or does not allow.  True: queued; a link that
// closes before the answer arrives does not call the callback either.
// Any thread.
bool SendAsyncRequest(const std::shared_ptr<Api_Manager>& pLink, Abstract_Api_Structure* pRequest,
                      ApiResponseCallback callback, int32_t nOperation, int32_t nFlags);
