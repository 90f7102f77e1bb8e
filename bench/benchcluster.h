// A throw-away PostgreSQL cluster for the benchmarks that need a server when
// the environment names none (scripts/pg-cluster.sh).
#pragma once

#include <string>

namespace benchcluster {

// The value of an environment variable, empty when unset.
std::string Env(const char* pszName);
// Starts a cluster in sDir and takes its connection settings (PGHOST,
// PGPORT, ...) into the environment; false when it does not start.
bool StartCluster(const std::string& sDir);
// The server a benchmark uses: the one the environment names (PGHOST set:
// sDir empty), else a cluster of its own started (StartCluster) in a new
// directory made from pszTemplate (a mkdtemp template, "...XXXXXX"), whose
// path goes to sDir for StopCluster.  False, with "no PostgreSQL server" on
// standard error, when that cluster does not start.
bool StartClusterUnlessNamed(const char* pszTemplate, std::string& sDir);
// Stops the cluster and removes sDir.
void StopCluster(const std::string& sDir);

} // namespace benchcluster
