// nginx, as docs/gateway.md sets it up (packaging/nginx/zabros-gateway.conf.template),
// in front of two zabros-gateway instances on a private Firebird server.

#include "GatewayProcess.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"

#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

constexpr const char *kProgram = "vevuvizuzadazu.dll";

std::string upstream(const GatewayProcess &gateway)
{
    return "127.0.0.1:" + std::to_string(gateway.port());
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

/// One database, two gateways and nginx in front of both for the suite.
class NginxFrontTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!NginxProcess::available())
            return;
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(true));
        for (auto &gateway : s_gateways)
            gateway = new GatewayProcess("Threads=16", "BASE=" + *s_database);
        s_nginx = new NginxProcess({upstream(*s_gateways[0]), upstream(*s_gateways[1])}, kProgram);
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
        for (auto &gateway : s_gateways) {
            delete gateway;
            gateway = nullptr;
        }
        delete s_database;
        s_database = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(NginxProcess::available()) << NginxProcess::binary() << " is missing (scripts/install-deps.sh)";
        for (GatewayProcess *gateway : s_gateways)
            ASSERT_TRUE(gateway->started()) << gateway->output();
        ASSERT_TRUE(s_nginx->started()) << s_nginx->errorLog();
    }

    static NginxProcess &nginx() { return *s_nginx; }

    static std::string post(const std::string &route, const std::vector<std::string> &fields)
    {
        HttpClient http;
        return http.post(nginx().url() + "/" + kProgram + "/" + route, encodeFormBody(fields));
    }
    static std::string sysdba() { return "p=" + FirebirdServer::shared().sysdbaPassword(); }

    static std::string *s_database;
    static GatewayProcess *s_gateways[2];
    static NginxProcess *s_nginx;
};

std::string *NginxFrontTest::s_database = nullptr;
GatewayProcess *NginxFrontTest::s_gateways[2] = {nullptr, nullptr};
NginxProcess *NginxFrontTest::s_nginx = nullptr;

} // namespace

TEST_F(NginxFrontTest, ServesLoginsAndStatementsFromBothInstances)
{
    EXPECT_EQ(post("login", {"db=BASE", "u=SYSDBA", sysdba()}), "true");
    EXPECT_EQ(post("login", {"db=BASE", "u=SYSDBA", "p=wrong"}), "false");
    for (int i = 0; i < 10; ++i) {
        const std::string rows = post("sql", {"z=false", "db=BASE", "u=SYSDBA", sysdba(),
                                              "q=SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001"});
        EXPECT_NE(rows.find("1001"), std::string::npos) << rows;
    }
    // Round robin: each instance has its share, and nginx answered every request itself with 200.
    const std::string log = nginx().accessLog();
    EXPECT_EQ(count("\n" + log, "\n200 "), 12u) << log;
    EXPECT_GT(count(log, upstream(*s_gateways[0])), 0u) << log;
    EXPECT_GT(count(log, upstream(*s_gateways[1])), 0u) << log;
}

TEST_F(NginxFrontTest, OtherPathsAreNotPassedOn)
{
    HttpClient http;
    try {
        http.post(nginx().url() + "/other.dll/sql", encodeFormBody({"db=BASE"}));
        FAIL() << "answered";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.status(), 404);
    }
}

} // namespace zabros::test
