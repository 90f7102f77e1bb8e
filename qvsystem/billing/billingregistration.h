// The billing service's registration window (billing_server.register_until):
// how long it stays open once the operator has set the billing address or
// the billing service has deregistered.  No state; any thread.
#pragma once

#include <cstdint>

constexpr long kDefaultBillingRegistrationMinutes = 60;

// "Billing Registration Minutes" of the server's configuration file: a
// whole number of minutes, 0 or more; 60 when absent or not such a number.
long BillingRegistrationMinutes();

// The end (seconds since 1970) of a window opened at tNow.
int64_t BillingRegistrationEnd(int64_t tNow);
