// The programs the command service may run, by command number: its fixed
// table and allow-list.  A request names a program only by its number.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Numbers 1 to 40 and the absolute path of each program.  Number 2 stands
// for the host command program of the settings (the table's path is never
// run for it).  Read-only; built on first use.
const std::map<int32_t, std::string>& CommandTable();
