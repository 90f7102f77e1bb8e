// Connects the error record and the platform layer to the message catalogue.
//
// Header-only on purpose: the function is compiled into the program that
// calls it, so it installs the translator into that program's own copy of the
// error record (the shared localisation library carries a private copy of the
// lower layers, which it connects itself).
#pragma once

#include "ombrixapi/keytext.h"
#include "qvlocale/localizedstring.h"

namespace keytranslator_detail {

inline CFormattableData Formattable(const CKeyArg& arg)
{
    return arg.m_bText ? CFormattableData(arg.m_pszText) : CFormattableData(arg.m_nNumber);
}

inline CKeyText Translate(const char* pszKey, const CKeyArg* pArgs, size_t nArgs)
{
    const auto A = [pArgs](size_t i) { return Formattable(pArgs[i]); };
    CKeyText out;
    auto take = [&out](const CTranslatedLocalizedString& s) {
        out.m_sText = s.m_sText;
        out.m_nNumber = s.m_nNumber;
    };
    switch (nArgs) {
    case 0: take(CTranslatedLocalizedString(pszKey)); break;
    case 1: take(CTranslatedLocalizedString(pszKey, A(0))); break;
    case 2: take(CTranslatedLocalizedString(pszKey, A(0), A(1))); break;
    default:
        // The lower layers format at most three arguments; further ones are
        // dropped rather than read past the caller's list.
        take(CTranslatedLocalizedString(pszKey, A(0), A(1), A(2)));
        break;
    }
    return out;
}

} // namespace keytranslator_detail

// Installs the catalogue translator for the calling program.  Call once at
// start-up, before the first error is described.
inline void InstallKeyTranslator()
{
    SetKeyTranslator(&keytranslator_detail::Translate);
}
