// Recording a message key as an error.
#pragma once

#include <cstdint>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

// The error gets the key's catalogue number and its text in the current
// language, formatted with the arguments ({0}, {1}, ...).  A key that cannot
// be translated has number 0, which would read as "no error": the record then
// gets -1 and stays an error.
template <typename... Args>
void SetKeyError(CApiError& error, int32_t nType, const char* pszKey, const Args&... args)
{
    const CTranslatedLocalizedString text(pszKey, CFormattableData(args)...);
    error.m_nType = nType;
    error.m_nNumber = text.m_nNumber != 0 ? text.m_nNumber : -1;
    error.m_sText = text.m_sText;
}

// Names the failure point of the stored-data code in the error's text: the
// translated "QVERR_ERROR_CHECKPOINT" text with the source unit and the line
// is appended (CApiError::AddErrorText); number and type stay as they are.
inline void AddCheckpointText(CApiError& error, const char* pszSource, int32_t nLine)
{
    const CTranslatedLocalizedString text("QVERR_ERROR_CHECKPOINT", CFormattableData(pszSource),
                                          CFormattableData(nLine));
    error.AddErrorText(text.m_sText.c_str());
}
