// The server's version table g_Version: its own version and the lowest
// versions of the other products it works with, built during static
// initialisation from the build's version texts (qvsystem/versiontexts.h,
// generated from the cache variables of cmake/QvVersionTexts.cmake) and
// never changed afterwards: any thread may use it without a lock.
#pragma once

#include <span>

#include "program/qvversion.h"

// The server's rows (products 1 to 93), in the order the table has always
// been built.
std::span<const CQvVersion::Product> ServerVersionRows();

// The server's version table.
extern const CQvVersion g_Version;
