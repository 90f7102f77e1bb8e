/*
 * Builds a message error from a catalogue key, taking number and wording from one translated text
 * and appending the caller's addition last.
 */
#include "qvsystem/billing/invoiceerrors.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace billing {

void SetInvoiceKeyError(CApiError& error, const char* pszKey, const std::string& sAdded)
{
    CTranslatedLocalizedString text(pszKey);
    error.SetError(static_cast<long>(text.m_nNumber), text.m_sText.c_str(), kInvoiceMessageErrorType);
    if (!sAdded.empty())
        error.AddErrorText(sAdded.c_str());
}

}  // namespace billing
