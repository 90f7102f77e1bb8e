#include "shellword.h"

namespace zfsplugin {

std::string QuoteShellWord(const std::string& sText)
{
    std::string s = "'";
    for (char c : sText) {
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    s += '\'';
    return s;
}

} // namespace zfsplugin
