// The operator requests the billing service runs on its own link: the rows
// of the billing table served by the operator port's handlers.
//
// Each row builds the operator protocol's message classes at the operator
// protocol's version and dispatches to the very handler the operator port
// uses; its part flags by operation are the billing link's own (today the
// same as the operator table's, which a test compares).  The rows carry no
// operator roles: the billing link is no operator, what it may run is what
// these rows admit once it has logged in, and the handlers audit its changes
// under the billing dispatcher's user name ("Billing").
#pragma once

#include <span>

#include "process/apimessagetable.h"

// The 37 rows, in the billing table's search order; constant data.
extern const std::span<const ApiMessageEntry> kBillingOperatorRows;
