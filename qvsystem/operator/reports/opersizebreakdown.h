// BreakdownSize (5378 v9): the stored sizes of backup sets (operation 0) or
// the restores of a period (operation 1), summed per distinct pair of the
// two dimension values the request's header names (kBreakdownBy* of
// sizebreakdownmessages.h).  One statement per request, its optional parts
// fixed fragments and every value bound; the request's items are an any-of
// filter on account numbers, client numbers and backup set ids, applied in
// the one pass over the rows.  Groups come out in the order they first
// appear; a group is the pair of values itself, so ids of 2^32 and more
// never share a group with smaller ones.
//
//   0  stored sizes (qvset_size) per group
//   1  restores (restore_log) from header field 5 to field 6 (0: no end),
//      without restores to removable media unless the header asks for them
//   other: "QVERR_INVALID_OPERATION"
//
// A failed statement: the database error with the statement appended, no
// items.  Returns 0; any logged-in operator; reads only, no lock.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBreakdownSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
