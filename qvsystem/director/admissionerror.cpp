// The errors of client admission.
#include "qvsystem/director/admissionerror.h"

#include "ombrixapi/apierror.h"

void SetAdmissionRefusal(CApiError& error, const char* pszKey, std::initializer_list<CKeyArg> args)
{
    const CKeyText text = TranslateKey(pszKey, args);
    error.m_nType = kAdmissionRefusalType;
    // Zero in m_nNumber means no error to code that tests it, so a zero number from TranslateKey
    // is replaced.
    error.m_nNumber = text.m_nNumber != 0 ? text.m_nNumber : -1;
    error.m_sText = text.m_sText;
}
