#include "activity/migration/migrationactive.h"

#include <atomic>

namespace {
std::atomic<int> g_nMigrationsActive{0};
}

CMigrationActive::CMigrationActive()
{
    ++g_nMigrationsActive;
}

CMigrationActive::~CMigrationActive()
{
    --g_nMigrationsActive;
}

bool CMigrationActive::Any()
{
    return g_nMigrationsActive.load() > 0;
}
