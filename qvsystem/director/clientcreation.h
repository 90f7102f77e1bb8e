// Client numbers and clients made from a template client.  Plain database
// work on the connection the caller gives, so that the caller decides the
// transaction; the ids they need are drawn by the caller beforehand (an id
// drawn inside a transaction would wait for a pooled connection that the
// transaction may hold).
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// The largest client id that still gets a client number.
constexpr int64_t kLargestNumberedClientId = 9999900;

// The client number of the client id: "QVC" + the installation's identifier
// (the highest var_data.sys_id, at most 19 characters) + the number of five
// digits for ids up to 99,999; above that "Q" + the block of 99,999 ids in
// two digits + the identifier + the number within the block.  False with
// "QVERR_MAXIMUM_QVCLIENT_ID_REACHED" (type 769) above
// kLargestNumberedClientId (no database access), or with the database error
// (type 0x304).
bool NewClientNumber(ApiDatabase& database, std::string& sNumber, int64_t nClientId, CApiError& error);

// Makes client nNewClientId numbered sNewNumber as a copy of the template
// client: the template's multiple decreases by one, its location row is
// copied under nNewLocationId, its qvbox row (flags without bits 0x04, 0x10,
// 0x20; template_qvbox_snum the template's number; creation_date now;
// multiple, lock and delta-chain settings not copied) and its rows of
// qvbox_quota, qvbox_size, storage_his_settings, clients_tools,
// qvbox_address, bandwidth, client_backup_policy and hotfix_dir are copied,
// and a qvbox_cluster row of node 0 is inserted.  False with
// "QVERR_FAILED_TO_GET_QVBOX_INFO" (type 769) when there is no template of
// that number, or the database error (type 0x304) of the first statement
// that failed; what ran before stays unless the caller rolls it back.
bool CreateClientFromTemplate(ApiDatabase& database, const std::string& sTemplateNumber, int64_t nNewClientId,
                              const std::string& sNewNumber, int64_t nNewLocationId, CApiError& error);
