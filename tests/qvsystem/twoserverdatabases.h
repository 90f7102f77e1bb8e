// Two servers' system databases side by side on the test PostgreSQL server,
// each made from sql/ and reached by a database manager of its own, for the
// group handlers that one server runs for the other: On(kServerA) or
// On(kServerB) makes that server's manager the process's, so the code under
// test then reads and writes that server's tables; a test's own rows go in
// through AddRows.  Skipped without a test server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "common/buildpaths.h"
#include "common/pgplugin.h"
#include "common/serverdatabase.h"
#include "ombrixapi/dbmanager.h"

class CTwoServerDatabases : public ::testing::Test {
protected:
    static constexpr int kServerA = 0;
    static constexpr int kServerB = 1;

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        for (int n : {kServerA, kServerB}) {
            ASSERT_TRUE(m_Db[n].Create(buildpaths::SqlDir(), false));
            ASSERT_EQ(m_Manager[n].AddDatabase(0, 1, "PostgreSQL", CServerDatabase::Host().c_str(), "",
                                               CServerDatabase::User().c_str(), "", m_Db[n].Name().c_str(),
                                               std::atol(CServerDatabase::Port().c_str()), nullptr),
                      0)
                << m_Manager[n].GetLastErrorText();
        }
        On(kServerA);
        AddRows();
    }
    void TearDown() override { DBManager::SetProcessManager(nullptr); }

    // The test's own rows, once both databases stand.
    virtual void AddRows() {}

    // A group handler (GrpOn...) run on the server as a member's call
    // reaches it.
    template <class Handler, class Request, class Response>
    void RunOn(int nServer, Handler handler, Request& request, Response& response, int nOperation)
    {
        On(nServer);
        handler(nullptr, nullptr, &request, &response, nOperation);
    }
    // A request message with the items.
    template <class Request, class Item>
    static Request RequestOf(std::initializer_list<Item> items)
    {
        Request request;
        for (const Item& item : items)
            request.m_Items.push_back(item);
        return request;
    }

    void On(int nServer) { DBManager::SetProcessManager(&m_Manager[nServer]); }
    CServerDatabase& Db(int nServer) { return m_Db[nServer]; }
    // Statements that must succeed, on both servers.
    void OnBoth(const std::string& sSQL)
    {
        for (int n : {kServerA, kServerB})
            ASSERT_TRUE(m_Db[n].Exec(sSQL)) << sSQL;
    }

private:
    // The managers go first: the databases are dropped after them.
    CServerDatabase m_Db[2];
    CPgTestManager m_Manager[2];
};
