// The count of running migration exports and imports.
#include "activity/migration/migrationrun.h"

#include <atomic>

namespace migrationrun {
namespace {

std::atomic<int> g_nRunning{0};

}  // namespace
}  // namespace migrationrun

CMigrationRunMark::CMigrationRunMark()
{
    migrationrun::g_nRunning.fetch_add(1);
}

CMigrationRunMark::~CMigrationRunMark()
{
    migrationrun::g_nRunning.fetch_sub(1);
}

int CMigrationRunMark::Count()
{
    return migrationrun::g_nRunning.load();
}
