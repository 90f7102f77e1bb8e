// The customers (NOCCustomerDetails, 5442 version 2) and clients
// (NOCClientDetails, 5444 version 3) as monitoring centres read them,
// operator port: operation 0 lists what the header's filters select (each
// one only when set; account and client numbers compared whole), one item
// per row in the database's order, with the storage-history interval each
// inherits (nocdetailmessages.h) and, for clients, their tool mask with the
// quota bits derived (DeriveQuotaToolBits).
//
// A failed query: the database error (0x304); items appended before it
// stay.  Other codes: "QVERR_INVALID_OPERATION".  Read only; rights are the
// dispatcher's (any operator).  No locks.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnNOCCustomerDetails(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
int OperOnNOCClientDetails(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
