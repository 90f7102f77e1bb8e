// The length of the billing service's registration window.
#include "qvsystem/billing/billingregistration.h"

#include <cerrno>
#include <cstdlib>

#include "qvsystem/app/application.h"

long BillingRegistrationMinutes()
{
    const char* pszValue = g_Application.GetConfigFile().GetValue("Billing Registration Minutes");
    if (pszValue == nullptr || *pszValue == '\0')
        return kDefaultBillingRegistrationMinutes;
    char* pszEnd = nullptr;
    errno = 0;
    const long nMinutes = std::strtol(pszValue, &pszEnd, 10);
    // At most ten years: the window's end stays far from overflowing.
    if (errno != 0 || *pszEnd != '\0' || nMinutes < 0 || nMinutes > 10L * 366 * 24 * 60)
        return kDefaultBillingRegistrationMinutes;
    return nMinutes;
}

int64_t BillingRegistrationEnd(int64_t tNow)
{
    return tNow + static_cast<int64_t>(BillingRegistrationMinutes()) * 60;
}
