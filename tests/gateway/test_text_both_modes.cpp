// The same statement with the same values, directly and through the real
// gateway, in front of the private Firebird server: every character stored as
// typed or refused with the same message, NULLs stored as NULL, and quoted
// text in the statement stored as it stands.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GatewayProcess.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "support/FirebirdServer.h"

namespace zabros::test {
namespace {

/// An exit record whose OBS is a literal of the statement's own, spanning
/// two lines and holding "=:" and a marker's name.
const std::vector<std::string> kInsert = {
    "INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, "
    "QUANT_ENTRADA, OBS)",
    "VALUES (:XDATA, :XCODPRO, :XDESCRICAO, :XQUANT, :XCUSTO, :XUSUARIO, :XPRO, :XQE, 'primeira",
    "segunda =:XQUANT fim')",
};

class TextBothModesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_database = new std::string(FirebirdServer::shared().createDatabase());
        s_gateway = new GatewayProcess("", "BASE=" + *s_database);
    }
    static void TearDownTestSuite()
    {
        delete s_gateway;
        s_gateway = nullptr;
        delete s_database;
        s_database = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_gateway->started()) << s_gateway->output();
        const std::string password = FirebirdServer::shared().sysdbaPassword();
        for (TKavuIBDatabase *db : {&direct, &gateway}) {
            db->setUseRegProps(false);
            db->params() = {"user_name=SYSDBA", "password=" + password};
        }
        direct.setDatabaseName(*s_database);
        gateway.setDatabaseName("BASE");
        TKavuMultiTierProps props;
        props.Active = true;
        props.URL = s_gateway->url();
        gateway.setKavuMultiTierProps(props);
        direct.setConnected(true);
        gateway.setConnected(true);
    }

    /// Inserts one exit record of product `code` through `db` in a
    /// transaction (one batch at the gateway); the description is
    /// `description`, every other value NULL.
    static void insert(TKavuIBDatabase &db, int code, const std::string &description)
    {
        TKavuIBTransaction tr;
        tr.setDefaultDatabase(&db);
        TKavuIBQuery q("Qry_IncluirSaida");
        q.setDatabase(&db);
        q.setTransaction(&tr);
        q.setSQL(kInsert);
        Params &p = q.params();
        p[0].setAsDateTime(DateTime::today());
        p[0].clear();
        p[1].setAsInteger(code);
        p[2].setAsString(description);
        p[3].setAsInteger(0);
        p[3].clear();
        p[4].setAsFloat(0);
        p[4].clear();
        p[5].setAsString({});
        p[5].clear();
        // XPRO and XQE are never given a value at all.
        tr.setActive(false);
        tr.StartTransaction();
        q.ExecSQL();
        tr.Commit();
    }

    /// The exit records of product `code`, as the direct attachment reads them.
    DataPacket rowsOf(int code)
    {
        TKavuIBTransaction tr;
        tr.setDefaultDatabase(&direct);
        TKavuIBQuery q("Qry_Leitura");
        q.setDatabase(&direct);
        q.setTransaction(&tr);
        q.setSQL(
            {"SELECT DATA, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, OBS "
             "FROM ZABROS",
             "WHERE CODPRO = " + std::to_string(code)});
        q.Open();
        return q.data();
    }

    TKavuIBDatabase direct;
    TKavuIBDatabase gateway;
    static std::string *s_database;
    static GatewayProcess *s_gateway;
};

std::string *TextBothModesTest::s_database = nullptr;
GatewayProcess *TextBothModesTest::s_gateway = nullptr;

TEST_F(TextBothModesTest, NullsAndQuotedTextAreStoredAlikeInBothModes)
{
    insert(direct, 501, "PORCA ç€Ÿ");
    insert(gateway, 502, "PORCA ç€Ÿ");
    const DataPacket directly = rowsOf(501);
    const DataPacket throughTheGateway = rowsOf(502);
    ASSERT_EQ(directly.rows.size(), 1u);
    EXPECT_EQ(throughTheGateway.rows, directly.rows);
    const auto &row = throughTheGateway.rows.at(0);
    EXPECT_EQ(row[1], Variant("PORCA ç€Ÿ"));
    for (std::size_t column : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_TRUE(row[column].isNull()) << column;
    EXPECT_EQ(row[7], Variant("primeira\r\nsegunda =:XQUANT fim"));
}

TEST_F(TextBothModesTest, ALineCommentEndsAtItsLineInBothModes)
{
    // Line breaks go as blanks through the gateway, except the one that
    // ends a "--" comment: the comment must not swallow the lines after it.
    const std::vector<std::string> commented = {
        "INSERT INTO ZABROS (CODPRO, DESCRICAO, QUANT) -- the exit record",
        "VALUES (:XCODPRO, -- the product",
        "/* and -- its name */ :XDESCRICAO, 3)",
    };
    for (const auto &[db, code] : {std::pair{&direct, 505}, std::pair{&gateway, 506}}) {
        TKavuIBTransaction tr;
        tr.setDefaultDatabase(db);
        TKavuIBQuery q("Qry_Comentada");
        q.setDatabase(db);
        q.setTransaction(&tr);
        q.setSQL(commented);
        q.params()[0].setAsInteger(code);
        q.params()[1].setAsString("ARRUELA");
        tr.setActive(false);
        tr.StartTransaction();
        q.ExecSQL();
        tr.Commit();
    }
    const DataPacket directly = rowsOf(505);
    ASSERT_EQ(directly.rows.size(), 1u);
    EXPECT_EQ(directly.rows.at(0)[1], Variant("ARRUELA"));
    EXPECT_EQ(directly.rows.at(0)[2], Variant(3));
    EXPECT_EQ(rowsOf(506).rows, directly.rows);
}

TEST_F(TextBothModesTest, ACharacterOutsideWindows1252IsRefusedAlikeInBothModes)
{
    std::string directMessage;
    try {
        insert(direct, 503, "PORCA łç");
        ADD_FAILURE() << "direct mode stored it";
    } catch (const std::exception &e) {
        directMessage = e.what();
    }
    EXPECT_NE(directMessage.find("Cannot transliterate character between character sets"),
              std::string::npos)
        << directMessage;

    const std::string logBefore = s_gateway->requestLog();
    try {
        insert(gateway, 504, "PORCA łç");
        ADD_FAILURE() << "gateway mode sent it";
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()), directMessage);
    }
    EXPECT_EQ(s_gateway->requestLog(), logBefore) << "nothing was sent";
    EXPECT_TRUE(rowsOf(503).rows.empty());
    EXPECT_TRUE(rowsOf(504).rows.empty());
}

}  // namespace
}  // namespace zabros::test
