// Whether a migration of this server's data is in progress, for the
// operator requests that must not change records meanwhile (they answer
// "RODOZIRIZ_MIGRATION_RUNNING_ERR"): true while an export or an import
// activity holds its run mark (activity/migration/migrationrun.h).  Any
// thread.
#pragma once

bool IsMigrationRunning();
