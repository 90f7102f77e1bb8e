// The filter of a report view's data request: a condition an operator
// writes over the view's columns, read by a strict parser and rewritten so
// that nothing of the request reaches the statement as SQL text.
//
// Accepted (keywords in any case, blanks between tokens):
//   condition  := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | '(' condition ')' | predicate
//   predicate  := operand ( cmp operand | [NOT] LIKE operand | IS [NOT] NULL )
//   cmp        := = | <> | != | < | <= | > | >=
//   operand    := column | number | text
//   column     := the column_name or the column_define text of one of the
//                 view's columns, not followed by a letter, digit, '_' or '.'
//   number     := [-] digits [ . digits ]
//   text       := ' ... ' with a quote inside written twice
// A column becomes "(" its column_define ")"; each number becomes
// "CAST(<name> AS numeric)" and each text "<name>", where <name> is a
// parameter name the caller binds to the value (numbers and texts both as
// texts).  Anything else (another character, a word that names no column,
// a NUL, a nesting deeper than kMaxDepth, more than kMaxValues values) is
// refused.
//
// Pure functions; no state, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reportviewfilter {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxValues = 1000;

// One column of the view as the filter may name it.
struct CFilterColumn {
    std::string sName;    // column_name
    std::string sDefine;  // column_define
};

// One value of the filter, to be bound under its name.
struct CFilterValue {
    std::string sName;  // ":ViewFilter0001", ...
    std::string sText;  // the number as written, or the text without quotes
};

struct CFilterCondition {
    std::string sSQL;                  // the condition, values by name
    std::vector<CFilterValue> values;  // in order of appearance
};

// Reads sFilter over the columns.  True with the condition filled; false
// with nRefusedAt the 1-based character position where reading stopped.
bool ParseFilter(const std::string& sFilter, const std::vector<CFilterColumn>& columns, CFilterCondition& condition,
                 size_t& nRefusedAt);

} // namespace reportviewfilter
