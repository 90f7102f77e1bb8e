// One row in any table of a test database, for tests that need a row in
// many tables without spelling each table's columns out.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/serverdatabase.h"

// Inserts one row into the table with the given values (column, SQL
// literal); the table's other columns that take no NULL and have no
// default get '', empty bytes or a number of their own, counted up from
// nFill (so unique keys differ).  The statement, or "" when it ran.
inline std::string InsertFilledRow(CServerDatabase& db, const std::string& sTable,
                                   std::vector<std::pair<std::string, std::string>> values, int64_t& nFill)
{
    std::set<std::string> given;
    for (const auto& value : values)
        given.insert(value.first);
    std::istringstream columns(db.Query("SELECT column_name, data_type FROM information_schema.columns WHERE "
                                        "table_schema = 'public' AND table_name = '" + sTable +
                                        "' AND is_nullable = 'NO' AND column_default IS NULL"));
    std::string sLine;
    while (std::getline(columns, sLine)) {
        const std::string sColumn = sLine.substr(0, sLine.find('|'));
        const std::string sType = sLine.substr(sLine.find('|') + 1);
        if (given.count(sColumn) != 0)
            continue;
        values.emplace_back(sColumn, sType == "text" || sType.find("char") != std::string::npos ? "''"
                                     : sType == "bytea"                                      ? "''::bytea"
                                                                                             : std::to_string(++nFill));
    }
    std::string sColumns;
    std::string sValues;
    for (const auto& value : values) {
        sColumns += (sColumns.empty() ? "" : ", ") + value.first;
        sValues += (sValues.empty() ? "" : ", ") + value.second;
    }
    const std::string sSQL = "INSERT INTO " + sTable + " (" + sColumns + ") VALUES (" + sValues + ")";
    return db.Exec(sSQL) ? "" : sSQL;
}
