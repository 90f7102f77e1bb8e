// Whether a migration of this server's data is in progress, for the
// operator requests that must not change records meanwhile (they answer
// "RODOZIRIZ_MIGRATION_RUNNING_ERR").  No migration keeps such a state
// yet: always false.  Any thread.
#pragma once

bool IsMigrationRunning();
