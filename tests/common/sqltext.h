// A text as an SQL string literal for the tests' own statements: quoted,
// each single quote doubled.  Example:
//   m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = " + SqlText(sText));
#pragma once

#include <string>

inline std::string SqlText(const std::string& s)
{
    std::string sLiteral = "'";
    for (const char c : s) {
        sLiteral += c;
        if (c == '\'')
            sLiteral += '\'';
    }
    return sLiteral + "'";
}
