// Words of a command line for the storage host's shell.
#pragma once

#include <string>

namespace zfsplugin {

// The text as one word of a POSIX shell, whatever it holds: enclosed in
// single quotes, each single quote inside written as '\''.  Nothing in the
// text can end the word, start another command or be expanded.
std::string QuoteShellWord(const std::string& sText);

} // namespace zfsplugin
