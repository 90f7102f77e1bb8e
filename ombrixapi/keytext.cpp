#include "ombrixapi/keytext.h"

#include <atomic>

namespace {

std::atomic<KeyTranslatorFn> s_Translator{nullptr};

} // namespace

void SetKeyTranslator(KeyTranslatorFn fn)
{
    s_Translator.store(fn, std::memory_order_release);
}

CKeyText TranslateKey(const char* pszKey, std::initializer_list<CKeyArg> args)
{
    if (!pszKey)
        return {};
    const KeyTranslatorFn fn = s_Translator.load(std::memory_order_acquire);
    if (!fn)
        return CKeyText{pszKey, 0};
    return fn(pszKey, args.begin(), args.size());
}
