// The library lookup service of the server (the public library thread): a
// run prepares it, runs it on its own thread while the node serves clients,
// and stops it at the run's end.
//
// Today its thread only waits for the stop: the lookups of backed-up files
// in the library (the requests queued by backup sessions and its worker
// threads) come with the library processing subsystem.
#pragma once

#include "system/servicethread.h"

class CPublicThread : public CServiceThread {};
