// Whether a migration of this server's data is in progress, for the
// operator requests that must not change records meanwhile (they answer
// "RODOZIRIZ_MIGRATION_RUNNING_ERR"): true while the body of an import
// (or export) runs in this process.  Any thread.
#pragma once

bool IsMigrationRunning();
