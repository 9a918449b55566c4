/*
 * Checks how the gateway data set turns a statement with parameters into an HTTP form request and
 * turns the answer into rows, a batch outcome or an exception. Most cases start a local server
 * with a fixed answer, point a data set at it, execute, and compare the recorded request with the
 * resulting state. Parameter inlining, message extraction and statement recognition are also
 * checked without a server. The server's handlers run on other threads, so what they share with
 * the test is locked or atomic and is declared before the server. The proxy cases start a real
 * tinyproxy process and read its log to see which way a request went.
 */
#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TQuorAppDataSet.h"
#include "dataaccess/TextRoutines.h"
#include "platform/CompactDataPacket.h"
#include "platform/RegionalFormats.h"
#include "platform/WaitIndicator.h"
#include "platform/XmlDataPacket.h"

#include "support/LocalHttpServer.h"
#include "support/LoopbackRelay.h"
#include "support/ScopedEnv.h"
#include "support/PinnedFormats.h"
#include "support/Zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it hands the test's own environment on to
// tinyproxy.
extern char **environ;

namespace zabros::test {

namespace {

// ExtractServerMessage looks for these two fragments, so their text has to match exactly. The
// opening one is 62 characters long, which is where the position used for a page without it comes
// from.
const std::string kOpening = "<p align=center><strong><font face=Arial color=#990000 size=6>";
const std::string kClosing = "</font></strong></p>";

// The default title marks the page as an error page. Tests pass the same title in another letter
// case to get a page that holds a message but is not recognised as an error.
std::string errorPage(const std::string &message, const std::string &title = "<TITLE>Quor.Net</TITLE>")
{
    return "<HTML><HEAD>" + title + "</HEAD><BODY>\r\n" + kOpening + message + kClosing + "\r\n</BODY></HTML>\r\n";
}

// Two rows with a number and a text. The Ç shows whether the text survives the encoding on each
// path.
DataPacket productPacket()
{
    DataPacket p;
    p.fields = {{"CODIGO", FieldType::Integer, 0, false}, {"NOME", FieldType::String, 40, false}};
    p.rows = {{Variant(std::int32_t(15)), Variant("PARAFUSO Ç")}, {Variant(std::int32_t(16)), Variant("PORCA")}};
    return p;
}

// The form of answer to a request with z=true: the compact packet inside a zlib stream. Plain
// answers carry the XML packet instead.
std::string compactZlib(const DataPacket &p)
{
    const Bytes b = CompactDataPacket::write(p);
    return zlibOf(std::string(b.begin(), b.end()));
}

/// Records whether the wait window is up, and how often it was shown.
class FakeWaitIndicator : public WaitIndicator
{
public:
    // Installs itself for the whole process and remembers the indicator it replaced, which the
    // destructor puts back. Two of them alive at once must therefore end in reverse order.
    FakeWaitIndicator() : m_previous(setWaitIndicator(this)) {}
    ~FakeWaitIndicator() override { setWaitIndicator(m_previous); }

    class FakeShown : public Shown
    {
    public:
        // The flag follows the lifetime of this object, so it also drops when an exception unwinds
        // the request.
        explicit FakeShown(FakeWaitIndicator &owner) : m_owner(owner) { m_owner.visible = true; }
        ~FakeShown() override { m_owner.visible = false; }

    private:
        FakeWaitIndicator &m_owner;
    };

    // The caller owns the result, and destroying it takes the window down. The owner must outlive
    // it, because it holds a reference back.
    std::unique_ptr<Shown> show() override
    {
        ++shows;
        return std::make_unique<FakeShown>(*this);
    }

    // Atomic because the server's thread reads the flag while the test's thread changes it.
    std::atomic<bool> visible{false};
    std::atomic<int> shows{0};

private:
    WaitIndicator *m_previous;
};

/// What the test server saw of each request.
struct SeenRequest {
    std::string path;
    std::string version;
    std::string contentType;
    std::string body;
    // Whether the wait window was up at the moment the request reached the server, not when the
    // test looks at it.
    bool waitVisible = false;
};

// Handlers add entries on server threads while the test reads on its own, so both sides take the
// lock.
class Recorder
{
public:
    // The indicator may be null for tests that do not watch the window; the entry then says it was
    // not visible.
    void add(const httplib::Request &req, const FakeWaitIndicator *wait)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({req.path, req.version, req.get_header_value("Content-Type"), req.body,
                          wait && wait->visible.load()});
    }
    // Returns a copy, so the test can walk through it while further requests are being added.
    std::vector<SeenRequest> seen() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

/// A gateway stand-in that answers every POST with the given status, body and type.
struct Answer {
    // With these defaults a test can write just a status and a body and gets an HTML answer.
    int status = 200;
    std::string body;
    std::string contentType = "text/html";
};

// The answer is copied into the handlers, but the recorder and the indicator are referred to. Both
// must outlive the returned server, which is why the tests declare them first.
std::unique_ptr<LocalHttpServer> answering(Recorder &recorder, const Answer &answer,
                                           const FakeWaitIndicator *wait = nullptr)
{
    return std::make_unique<LocalHttpServer>([&recorder, answer, wait](httplib::Server &s) {
        // Matches any path, so a wrong path still gets the answer; tests that care about the path
        // compare the recorded one.
        s.Post(".*", [&recorder, answer, wait](const httplib::Request &req, httplib::Response &res) {
            recorder.add(req, wait);
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType.c_str());
        });
    });
}

// Sets just the address and the database name and leaves the module name at its default. It may be
// called again to move the same data set to another server, which the tests on stale rows do.
void pointAt(TQuorAppDataSet &ds, const LocalHttpServer &server)
{
    ds.URL = server.url();
    ds.DataBaseName = "BASE";
}

// A repeated name keeps its last value, so this does not suit a batch body with several q fields;
// the batch test compares the whole text instead.
std::map<std::string, std::string> fieldsOf(const std::string &body)
{
    std::map<std::string, std::string> m;
    for (auto &[k, v] : decodeFormBody(body))
        m[k] = v;
    return m;
}

} // namespace

// --- Parameter inlining --------------------------------------------------

struct InlineCase {
    const char *what;
    std::string text;
    // Added in this order, which matters for duplicates: the first parameter of a name supplies
    // the value at each of its markers.
    std::vector<Param> params;
    std::string expected;
};

Param integerParam(const std::string &name, std::int32_t v)
{
    Param p(name);
    p.setAsInteger(v);
    return p;
}
Param stringParam(const std::string &name, const std::string &v)
{
    Param p(name);
    p.setAsString(v);
    return p;
}
Param floatParam(const std::string &name, double v)
{
    Param p(name);
    p.setAsFloat(v);
    return p;
}
// Sets the type apart from the value, which the helpers above cannot do. That is how a typed NULL,
// or one date value bound as Date, DateTime or Time, gets into the cases.
Param typedParam(const std::string &name, FieldType t, Variant v)
{
    Param p(name);
    p.setDataType(t);
    p.setValue(std::move(v));
    return p;
}

TEST(TQuorAppDataSet, InlineParamsWritesLiteralsByType)
{
    // Fixes the regional formats so that the expected literals do not depend on the machine's
    // settings.
    PinnedFormats pinned(brazilianFormats());
    // Half a day is added to midnight so that the value has a time, which the expected literal
    // '01/31/2024' then leaves out.
    const DateTime noon = DateTime(DateTime::fromDate(2024, 1, 31).days() + 0.5);
    DateTime::Parts t;
    t.hour = 13;
    t.minute = 45;
    t.second = 30;
    const DateTime afternoon = DateTime::fromParts(t);

    // The first case shows the steps. Outside quotes and comments CR and LF each become a blank,
    // and "=:" becomes "= :", so "(CODIGO=:XCODIGO)" ends as "(CODIGO= 15)". A marker is replaced
    // only if the characters next to it end the name: a blank, a comma or a bracket does, while
    // "+", ";" or "_" after it does not. Inserted values are not scanned again, so a text that
    // contains ":XB" stays as it is.
    const std::vector<InlineCase> cases = {
        {"worked example", "SELECT * FROM CALCULO\r\nWHERE\r\n(CODIGO=:XCODIGO)\r\n", {integerParam("XCODIGO", 15)},
         "SELECT * FROM CALCULO  WHERE  (CODIGO= 15)  "},
        {"prefix of a longer name", "SET A = :XQUANT_ENTRADA, B = :XQUANT",
         {integerParam("XQUANT", 2), integerParam("XQUANT_ENTRADA", 5)}, "SET A = 5, B = 2"},
        {"semicolon, equals, plus after the name", "X :XA; :XA=1 :XA+1", {integerParam("XA", 7)},
         "X :XA; :XA=1 :XA+1"},
        {"plus or greater-than before the colon", "1+:XA 2>:XA", {integerParam("XA", 7)}, "1+:XA 2>:XA"},
        {"equals right before the colon", "A=:XA", {integerParam("XA", 7)}, "A= 7"},
        {"lower-case marker", "WHERE C = :xcodigo", {integerParam("XCODIGO", 9)}, "WHERE C = 9"},
        {"duplicate names", "(:XA, :XA)", {integerParam("XA", 1), integerParam("XA", 2)}, "(1, 1)"},
        {"never assigned", "(:XA)", {Param("XA")}, "(NULL)"},
        {"quote doubled", "(:XN)", {stringParam("XN", "O'Brien")}, "('O''Brien')"},
        {"value holding a marker", "(:XA, :XB)", {stringParam("XA", "a :XB b"), integerParam("XB", 5)},
         "('a :XB b', 5)"},
        {"value holding its own marker", "(:XA, :XA)", {stringParam("XA", ":XA")}, "(':XA', ':XA')"},
        {"value line breaks kept", "(:XA)", {stringParam("XA", "a\r\nb")}, "('a\r\nb')"},
        {"date-time keeps the date", "(:XD)", {typedParam("XD", FieldType::DateTime, Variant(noon))},
         "('01/31/2024')"},
        {"date", "(:XD)", {typedParam("XD", FieldType::Date, Variant(DateTime::fromDate(2023, 12, 5)))},
         "('12/05/2023')"},
        {"time", "(:XT)", {typedParam("XT", FieldType::Time, Variant(afternoon))}, "('13:45:30')"},
        {"float", "(:XF, :XG)", {floatParam("XF", 2.5), floatParam("XG", -0.123456)}, "(2.5000, -0.1235)"},
        {"currency", "(:XF)", {typedParam("XF", FieldType::Currency, Variant(1234.5))}, "(1234.5000)"},
        {"large and small integers", "(:XL, :XS)",
         {typedParam("XL", FieldType::Largeint, Variant(std::int64_t(-9000000000))),
          typedParam("XS", FieldType::Smallint, Variant(std::int32_t(-3)))},
         "(-9000000000, -3)"},
        // NULL of any type is NULL, as direct mode binds it: an empty
        // number would leave a hole in the text.
        {"null of every type", "(:XI, :XF, :XD, :XT, :XS)",
         {typedParam("XI", FieldType::Integer, Variant::null()), typedParam("XF", FieldType::Float, Variant::null()),
          typedParam("XD", FieldType::DateTime, Variant::null()), typedParam("XT", FieldType::Time, Variant::null()),
          typedParam("XS", FieldType::String, Variant::null())},
         "(NULL, NULL, NULL, NULL, NULL)"},
        {"empty text is no NULL", "(:XS)", {stringParam("XS", "")}, "('')"},
        // Inside quoted literals and identifiers the text is data: line
        // breaks, "=:" and markers stay as they are.
        {"line breaks inside a literal", "SELECT 'a\r\nb' FROM T\r\nWHERE C = :XC", {integerParam("XC", 1)},
         "SELECT 'a\r\nb' FROM T  WHERE C = 1"},
        {"=: and a marker inside a literal", "UPDATE T SET S = 'x=:XC', C =:XC", {integerParam("XC", 4)},
         "UPDATE T SET S = 'x=:XC', C = 4"},
        {"doubled quote keeps the literal open", "SELECT 'it''s\n:XC' FROM T WHERE C=:XC", {integerParam("XC", 2)},
         "SELECT 'it''s\n:XC' FROM T WHERE C= 2"},
        {"quoted identifier", "SELECT \"A\nB=:XC\" FROM T WHERE C =:XC", {integerParam("XC", 3)},
         "SELECT \"A\nB=:XC\" FROM T WHERE C = 3"},
        {"unterminated literal", "SELECT 'a\n:XC", {integerParam("XC", 3)}, "SELECT 'a\n:XC"},
        {"marker right before a literal", "(:XC'a')", {integerParam("XC", 3)}, "(:XC'a')"},
        {"boundaries judged on the original text", ":XA:XB (:XA)(:XB)",
         {integerParam("XA", 1), integerParam("XB", 2)}, ":XA:XB (1)(2)"},
        // A "--" comment runs to its line break, which stays one; a quote or
        // a marker inside a comment is none.
        {"line comment", "SELECT C -- it's :XC\r\nFROM T\r\nWHERE C =:XC -- last", {integerParam("XC", 6)},
         "SELECT C -- it's :XC\n FROM T  WHERE C = 6 -- last"},
        {"line comment at the start", "--=:XC\nSELECT :XC FROM T", {integerParam("XC", 7)},
         "--=:XC\nSELECT 7 FROM T"},
        {"block comment", "SELECT /* it's\r\n:XC */ :XC\r\nFROM T", {integerParam("XC", 8)},
         "SELECT /* it's\r\n:XC */ 8  FROM T"},
        {"-- inside a literal is no comment", "SELECT '--' || :XC FROM T", {integerParam("XC", 9)},
         "SELECT '--' || 9 FROM T"},
        {"no parameters", "SELECT 1 FROM RDB$DATABASE", {}, "SELECT 1 FROM RDB$DATABASE"},
    };
    // Each case gets a new data set, so no parameter carries over from the one before.
    for (const InlineCase &c : cases) {
        TQuorAppDataSet ds;
        for (const Param &p : c.params)
            ds.params().add(p);
        EXPECT_EQ(ds.InlineParams(c.text), c.expected) << c.what;
    }
}

// Even with "-" as the regional date separator the literal keeps its slashes, in the order month,
// day, year, and the number keeps its decimal point. A TimeStamp loses its time of 15:05, as a
// DateTime does.
TEST(TQuorAppDataSet, InlineParamsUsesTheRegionalSeparators)
{
    RegionalFormats f = brazilianFormats();
    f.dateSeparator = "-";
    f.longTimeFormat = "hh:mm AP";
    PinnedFormats pinned(f);
    DateTime::Parts t;
    t.year = 2024;
    t.month = 1;
    t.day = 31;
    t.hour = 15;
    t.minute = 5;
    TQuorAppDataSet ds;
    ds.params().add(typedParam("XD", FieldType::TimeStamp, Variant(DateTime::fromParts(t))));
    ds.params().add(floatParam("XF", 1.5));
    EXPECT_EQ(ds.InlineParams("(:XD, :XF)"), "('01/31/2024', 1.5000)");
}

// Inlining works on the text it returns. Value and type of the parameters stay, so the same set
// can be used for the next execution.
TEST(TQuorAppDataSet, InlineParamsLeavesTheParametersAlone)
{
    TQuorAppDataSet ds;
    ds.params().add(integerParam("XA", 3));
    ds.InlineParams("(:XA)");
    ASSERT_EQ(ds.params().size(), 1u);
    EXPECT_EQ(ds.params()[0].value(), Variant(std::int32_t(3)));
    EXPECT_EQ(ds.params()[0].dataType(), FieldType::Integer);
}

// --- Answers and statement kinds ----------------------------------------

TEST(TQuorAppDataSet, ExtractServerMessageFindsTheMessage)
{
    // After the two leading blanks are trimmed, 61 filler characters put "Hello!" at positions 62
    // to 67, and the result ends one character short of it.
    const std::string sixtyOne(61, 'a');
    const struct {
        const char *what;
        std::string page;
        std::string expected;
    } cases[] = {
        {"the page", errorPage("Tabela PRODUTOS inexistente"), "Tabela PRODUTOS inexistente"},
        {"blanks around", "  \r\n" + kOpening + "msg" + kClosing + "  \r\n", "msg"},
        {"first closing fragment", kOpening + "one" + kClosing + "two" + kClosing, "one"},
        {"empty message", kOpening + kClosing, ""},
        {"no closing fragment", kOpening + "unfinished", ""},
        {"neither fragment", "<html>nothing</html>", ""},
        // Without the opening fragment: from the 62nd character of the trimmed
        // page up to two characters before the closing fragment.
        {"closing but no opening", "  " + sixtyOne + "Hello!" + kClosing, "Hello"},
        {"closing too early", "short" + kClosing, ""},
        {"multi-line message", errorPage("line one\nline two"), "line one\nline two"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQuorAppDataSet::ExtractServerMessage(c.page), c.expected) << c.what;
}

TEST(TQuorAppDataSet, ExtractServerMessageDecodesCharacterReferences)
{
    // A number is turned into the UTF-8 bytes of its code point, so 231 gives C3 A7 and
    // hexadecimal 20AC gives E2 82 AC. Zero, surrogates and values above 10FFFF are no characters
    // and stay as written, as does a reference without its semicolon.
    const struct {
        const char *escaped;
        const char *expected;
    } cases[] = {
        {"a &lt; b &amp; c", "a < b & c"},
        {"&gt;&quot;x&quot;&apos;", ">\"x\"'"},
        {"&#60;&#x3C;&#X3c;", "<<<"},
        {"a&#231;&#xE3;o", "a\xC3\xA7\xC3\xA3o"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        // Decoded once: the engine's own "&lt;" arrives as written.
        {"&amp;lt;", "&lt;"},
        // What is no reference of the five or a number stays as written.
        {"&nbsp; &copy;", "&nbsp; &copy;"},
        {"& alone, &; &#; &#x; &#xZZ; &#12a;", "& alone, &; &#; &#x; &#xZZ; &#12a;"},
        {"&#0; &#xD800; &#x110000;", "&#0; &#xD800; &#x110000;"},
        {"no end &amp", "no end &amp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQuorAppDataSet::ExtractServerMessage(errorPage(c.escaped)), c.expected) << c.escaped;
}

TEST(TQuorAppDataSet, BatchSendsEveryStatementAndTheGuardInOneRequest)
{
    Recorder recorder;
    auto server = answering(recorder, {200, "OK 3", "text/plain"});
    TQuorAppDataSet ds("Tr_Baixa");
    pointAt(ds, *server);
    const BatchAnswer answer =
        ds.ExecuteBatch({"UPDATE P SET E = E - 1 WHERE C = 1", "INSERT INTO Z (C) VALUES ('a&b')"},
                        "SELECT C FROM P WHERE E < 0", false);
    EXPECT_EQ(answer.outcome, BatchAnswer::Outcome::Committed);
    const auto seen = recorder.seen();
    // Both statements and the guard must share one request, since separate requests could be
    // committed separately.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/vevuvizuzadazu.dll/batch");
    // The order is fixed: the common fields, one q for each statement in the order given, then the
    // guard. The '&' inside the literal becomes %26 and so cannot start a new field.
    EXPECT_EQ(seen[0].body, "z=false&db=BASE&u=&p=&q=UPDATE+P+SET+E+%3D+E+%2D+1+WHERE+C+%3D+1&"
                            "q=INSERT+INTO+Z+%28C%29+VALUES+%28%27a%26b%27%29&"
                            "guard=SELECT+C+FROM+P+WHERE+E+%3C+0&");
}

// Each block pairs one answer with the way it reaches the caller. A refusal by the guard and a
// missing route come back as outcomes the caller can act on; an answer that is too large a request
// or an error page is thrown.
TEST(TQuorAppDataSet, BatchAnswersTheModuleTellsApart)
{
    DataPacket guardRows;
    guardRows.fields = {{"CODIGO", FieldType::Integer, 0, false}, {"ESTOQUE_ATUAL", FieldType::Integer, 0, false}};
    guardRows.rows = {{Variant(std::int32_t(7101)), Variant(std::int32_t(-40))}};

    {
        Recorder recorder;
        auto server = answering(recorder, {409, XmlDataPacket::write(guardRows), "text/xml"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        const BatchAnswer answer = ds.ExecuteBatch({"UPDATE P SET E = 0"}, "SELECT 1 FROM RDB$DATABASE", false);
        EXPECT_EQ(answer.outcome, BatchAnswer::Outcome::GuardRefused);
        // The refused rows travel in the 409 answer as an XML packet and must arrive unchanged, so
        // that the caller can say which products were short.
        EXPECT_EQ(answer.guardRows.rows, guardRows.rows);
    }
    {
        Recorder recorder;
        auto server = answering(recorder, {404, "Not Found", "text/plain"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        // 404 is an outcome and not an exception here, although the same status raises HttpError
        // from Execute.
        EXPECT_EQ(ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false).outcome, BatchAnswer::Outcome::RouteMissing);
    }
    {
        Recorder recorder;
        auto server = answering(recorder, {413, "Payload Too Large", "text/plain"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        try {
            ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false);
            ADD_FAILURE() << "no error for 413";
        } catch (const BatchTooLargeError &e) {
            EXPECT_NE(std::string(e.what()).find("grande demais"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Nada foi lançado"), std::string::npos) << e.what();
        }
    }
    {
        Recorder recorder;
        // The status is 200, so the page itself has to reveal the failure. The message is decoded
        // on the way: "&amp;" arrives as "&".
        auto server = answering(recorder, {200, errorPage("violation of PRIMARY &amp; UNIQUE"), "text/html"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        try {
            ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false);
            ADD_FAILURE() << "no error for the error page";
        } catch (const GatewayError &e) {
            EXPECT_STREQ(e.what(), "violation of PRIMARY & UNIQUE");
        }
    }
    {
        Recorder recorder;
        // A line break after the count is accepted; further words after it are not, as the next
        // test shows.
        auto server = answering(recorder, {200, "OK 3\r\n", "text/plain"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        EXPECT_EQ(ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false).outcome, BatchAnswer::Outcome::Committed);
    }
}

// Only the route's own "OK n" says that a batch was committed: a gateway of
// another make, a front that answers for it or a cut connection may have run
// it or not, and the module must not say it did.
TEST(TQuorAppDataSet, ABatchAnswerOtherThanOkIsUnconfirmed)
{
    // Holds a control byte, which must show up in the reported text as the four characters \x01
    // and not as the raw byte.
    const std::string page = "<html><head><title>Bem-vindo</title></head><body>\x01ok</body></html>";
    const struct {
        int status;
        std::string body;
        std::string reason;
        // The expected beginning of the answer as the error reports it. It is cut at 200
        // characters, so the answer of 300 letters gives 200 of them followed by "...".
        std::string start;
    } cases[] = {
        {200, page, "resposta sem a confirmação \"OK n\"",
         "<html><head><title>Bem-vindo</title></head><body>\\x01ok</body></html>"},
        {200, "", "resposta vazia", ""},
        {200, "OK", "resposta sem a confirmação \"OK n\"", "OK"},
        {200, "OK 3 linhas", "resposta sem a confirmação \"OK n\"", "OK 3 linhas"},
        {200, "ok 3", "resposta sem a confirmação \"OK n\"", "ok 3"},
        {500, "boom", "status HTTP 500", "boom"},
        {502, std::string(300, 'x'), "status HTTP 502", std::string(200, 'x') + "..."},
        {409, "<html>conflito</html>", "status HTTP 409 sem as linhas da recusa", "<html>conflito</html>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
        Recorder recorder;
        auto server = answering(recorder, {c.status, c.body, "text/html"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        try {
            const BatchAnswer answer = ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false);
            ADD_FAILURE() << "taken as outcome " << int(answer.outcome);
        } catch (const UnconfirmedBatchError &e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.answerStart(), c.start);
        }
    }

    // The connection goes half-way through the answer.
    Recorder recorder;
    LocalHttpServer cutting([&recorder](httplib::Server &srv) {
        srv.Post(".*", [&recorder](const httplib::Request &req, httplib::Response &res) {
            recorder.add(req, nullptr);
            // Promises 100 bytes and gives up at the first call, so the client has seen a good
            // status line but never gets the whole body.
            res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
        });
    });
    TQuorAppDataSet ds;
    pointAt(ds, cutting);
    try {
        ds.ExecuteBatch({"UPDATE P SET E = 0"}, {}, false);
        ADD_FAILURE() << "no error for a cut answer";
    } catch (const UnconfirmedBatchError &e) {
        // rfind with position 0 tests for a prefix. The rest of the reason describes the network
        // failure and is left open.
        EXPECT_EQ(e.reason().rfind("conexão interrompida: ", 0), 0u) << e.reason();
    }
}

// The keyword must be followed by a blank after trimming, so a tab after it or a bracket before it
// makes the statement count as something else. The answer decides whether compression is requested
// and whether rows are loaded.
TEST(TQuorAppDataSet, SelectTestLooksAtTheTrimmedStart)
{
    const struct {
        std::string q;
        bool select;
    } cases[] = {
        {"SELECT * FROM X", true},
        {"select a from b", true},
        {"SeLeCt a from b", true},
        {"  \r\n\t SELECT A FROM B", true},
        {"(SELECT 1 FROM RDB$DATABASE)", false},
        {"SELECT\t* FROM X", false},
        {"SELECT", false},
        {"SELECT ", false}, // trimmed first: "SELECT" alone
        {"UPDATE X SET A = 1", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQuorAppDataSet::IsSelectStatement(c.q), c.select) << "'" << c.q << "'";
}

// The proxy gets the login in the host's 8-bit code page: "usér" with the
// password "s:p" is "us\xE9r:s:p" before Base64, as the host's own requests
// send it. A character the code page lacks is refused with nothing sent.
TEST(TQuorAppDataSet, TheProxyLoginTravelsInWindows1252)
{
    std::mutex mutex;
    std::vector<std::string> authorizations;
    LocalHttpServer proxy([&](httplib::Server &s) {
        s.Post(".*", [&](const httplib::Request &req, httplib::Response &res) {
            const std::lock_guard lock(mutex);
            authorizations.push_back(req.get_header_value("Proxy-Authorization"));
            res.set_content("OK 1", "text/plain");
        });
    });
    TQuorAppDataSet ds;
    // Names under .invalid do not resolve, so getting an answer at all shows that the request went
    // to the proxy.
    ds.URL = "http://gateway.invalid";
    ds.DataBaseName = "BASE";
    ds.UseProxy = true;
    ds.ProxyHost = "127.0.0.1";
    ds.ProxyPort = proxy.port();
    ds.ProxyUser = "usér";
    ds.ProxyPass = "s:p";
    ds.Execute("UPDATE T SET A = 1", false);
    ASSERT_EQ(authorizations.size(), 1u);
    // In Windows-1252 é is the single byte E9, so the first three bytes 75 73 E9 become "dXPp".
    // UTF-8 would send two bytes for it and change the text from there on.
    EXPECT_EQ(authorizations[0], "Basic dXPpcjpzOnA=");

    ds.ProxyPass = "ł";
    EXPECT_THROW(ds.Execute("UPDATE T SET A = 1", false), HttpError);
    EXPECT_EQ(authorizations.size(), 1u);
}

TEST(TQuorAppDataSet, ApplyProxySetsTheClientProxy)
{
    TQuorAppDataSet ds;
    ds.ProxyHost = "proxy.local";
    ds.ProxyPort = 3128;
    ds.ProxyUser = "ana";
    ds.ProxyPass = "s&cret";

    // The proxy fields stay filled in but the switch is off: the client must end up with no host,
    // port or login, so that no earlier setting lingers.
    ds.UseProxy = false;
    ds.ApplyProxy();
    EXPECT_EQ(ds.httpClient().proxy().host, "");
    EXPECT_EQ(ds.httpClient().proxy().port, 0);
    EXPECT_FALSE(ds.httpClient().proxy().basicAuthentication);
    EXPECT_EQ(ds.httpClient().proxy().user, "");
    EXPECT_EQ(ds.httpClient().proxy().password, "");

    ds.UseProxy = true;
    ds.ApplyProxy();
    EXPECT_EQ(ds.httpClient().proxy().host, "proxy.local");
    EXPECT_EQ(ds.httpClient().proxy().port, 3128);
    EXPECT_TRUE(ds.httpClient().proxy().basicAuthentication);
    EXPECT_EQ(ds.httpClient().proxy().user, "ana");
    EXPECT_EQ(ds.httpClient().proxy().password, "s&cret");

    // An empty user name turns authentication off even though the password is still set. The
    // client sees the change once ApplyProxy runs again.
    ds.ProxyUser.clear();
    ds.ApplyProxy();
    EXPECT_EQ(ds.httpClient().proxy().host, "proxy.local");
    EXPECT_FALSE(ds.httpClient().proxy().basicAuthentication);
}

// --- The exchange -----------------------------------------------------------

TEST(TQuorAppDataSet, PlainSelectSendsTheBodyAndLoadsTheXmlPacket)
{
    Recorder recorder;
    auto server = answering(recorder, {200, XmlDataPacket::write(productPacket()), "text/xml; charset=UTF-8"});
    TQuorAppDataSet ds("Qry_Calculo");
    pointAt(ds, *server);
    ds.params().add(integerParam("XCODIGO", 15));

    ds.Execute("SELECT * FROM CALCULO\r\nWHERE\r\n(CODIGO=:XCODIGO)\r\n", false);

    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/vevuvizuzadazu.dll/sql");
    // Without KeepAlive requests use HTTP/1.0; the keep-alive test at the end finds HTTP/1.1 in
    // the proxy's log.
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    // The inlined "(CODIGO= 15)" shows as %28CODIGO%3D+15%29, and each line break of the statement
    // as two plus signs.
    EXPECT_EQ(seen[0].body, "z=false&db=BASE&u=&p=&q=SELECT+%2A+FROM+CALCULO++WHERE++%28CODIGO%3D+15%29++&");

    ASSERT_TRUE(ds.active());
    // Both rows count although the statement asks for code 15: the data set takes the packet as it
    // comes and does not filter.
    EXPECT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(ds.fieldByName("CODIGO").asInteger(), 15);
    EXPECT_EQ(ds.fieldByName("NOME").asString(), "PARAFUSO Ç");
}

TEST(TQuorAppDataSet, CompressedSelectGetsItsRowsThroughZlib)
{
    Recorder recorder;
    auto server = answering(recorder, {200, compactZlib(productPacket()), "application/octet-stream"});
    TQuorAppDataSet ds;
    pointAt(ds, *server);
    ds.Compressed = true;
    ds.User = "SYSDBA";
    ds.Password = "a&b=c";

    ds.Execute("SELECT CODIGO, NOME FROM PRODUTOS", false);

    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Checks just the start of the body, up to the statement, since the statement's encoding is
    // compared in full elsewhere.
    EXPECT_EQ(seen[0].body.rfind("z=true&db=BASE&u=SYSDBA&p=a%26b%3Dc&q=", 0), 0u) << seen[0].body;
    ASSERT_TRUE(ds.active());
    // Compares the whole packet, so field names, types and sizes must survive compression along
    // with the values.
    EXPECT_EQ(ds.data(), productPacket());
}

TEST(TQuorAppDataSet, OnlySelectsAskForCompression)
{
    const struct {
        std::string statement;
        std::string z;
    } cases[] = {
        {"SELECT A FROM B", "true"},
        {"\r\n  select a from b", "true"},
        {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = 1", "false"},
        {"(SELECT A FROM B)", "false"},
        {"SELECT\tA FROM B", "false"},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        // Non-SELECTs get a packet too: it must be ignored, not loaded.
        const bool select = c.z == "true";
        // A compressed packet goes to the statements that should ask for one, an XML packet to the
        // rest, so each answer matches the z value expected in the request.
        auto server = answering(recorder, select ? Answer{200, compactZlib(productPacket()), "application/octet-stream"}
                                                 : Answer{200, XmlDataPacket::write(productPacket()), "text/xml"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        ds.Compressed = true;
        ds.Execute(c.statement, false);
        const auto seen = recorder.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(fieldsOf(seen[0].body)["z"], c.z) << c.statement;
        EXPECT_EQ(ds.active(), select) << c.statement;
    }
}

TEST(TQuorAppDataSet, AddressPartsAreJoinedAsTheyAre)
{
    Recorder recorder;
    auto server = answering(recorder, {200, "OK 1", "text/plain"});
    TQuorAppDataSet ds;
    // The extra slash is kept, which gives "//gw.exe/sql": address, "/", module and route are
    // joined without tidying.
    ds.URL = server->url() + "/";
    ds.WebServer = "gw.exe";
    ds.Execute("UPDATE X SET A = 1", false);
    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "//gw.exe/sql");
}

TEST(TQuorAppDataSet, ErrorPageRaisesTheServerMessage)
{
    // A SELECT would fail on the page anyway because it holds no packet. The UPDATE shows that
    // other statements examine the answer for an error page too.
    for (const std::string statement : {"SELECT NOME FROM PRODUTOS", "UPDATE PRODUTOS SET NOME = 'X'"}) {
        Recorder good;
        auto first = answering(good, {200, XmlDataPacket::write(productPacket()), "text/xml"});
        TQuorAppDataSet ds("Qry_Produtos");
        pointAt(ds, *first);
        ds.Execute("SELECT NOME FROM PRODUTOS", false);
        ASSERT_TRUE(ds.active());

        Recorder recorder;
        auto server = answering(recorder, {200, errorPage("Dynamic SQL Error\nTable unknown")});
        // The same data set, still holding rows from the first server, now talks to one that
        // answers with an error.
        pointAt(ds, *server);
        try {
            ds.Execute(statement, false);
            ADD_FAILURE() << "no error for " << statement;
        } catch (const GatewayError &e) {
            EXPECT_STREQ(e.what(), "Dynamic SQL Error\nTable unknown");
            EXPECT_EQ(e.className(), "GatewayError");
        }
        EXPECT_FALSE(ds.active());
        // The earlier result must not come back as if it were this statement's.
        EXPECT_THROW(ds.open(), DatabaseError) << statement;
    }
}

// The page with a lower-case title is not taken for an error page, so loading is attempted and
// fails. The exception then joins the load error and whatever message the page holds, with two
// carriage returns between them.
TEST(TQuorAppDataSet, AnswerThatDoesNotLoadRaisesLoadErrorAndMessage)
{
    const struct {
        const char *what;
        std::string body;
        std::string message;
    } cases[] = {
        {"title in another letter case", errorPage("falhou", "<title>quor.net</title>"), "falhou"},
        {"plain text", "Internal failure", ""},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        auto server = answering(recorder, {200, c.body});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        try {
            ds.Execute("SELECT A FROM B", false);
            ADD_FAILURE() << c.what;
        } catch (const GatewayError &e) {
            const std::string text = e.what();
            const std::size_t sep = text.find("\r\r");
            ASSERT_NE(sep, std::string::npos) << text;
            EXPECT_GT(sep, 0u) << "the load error comes first: " << text;
            // With no message in the answer nothing follows the separator, so the text ends with
            // it.
            EXPECT_EQ(text.substr(sep + 2), c.message) << c.what;
        }
        EXPECT_FALSE(ds.active());
        EXPECT_THROW(ds.open(), DatabaseError);
    }
}

TEST(TQuorAppDataSet, OtherStatementsIgnoreTheAnswerUnlessItIsAnErrorPage)
{
    // The last body has the message fragments but a title in another letter case, so it is ignored
    // like the others. With the exact default title the same page raises an error.
    for (const std::string &body : std::vector<std::string>{"OK 1", "", "<html>whatever</html>", errorPage("x", "<title>Quor.Net</title>")}) {
        Recorder recorder;
        auto server = answering(recorder, {200, body});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        EXPECT_NO_THROW(ds.Execute("DELETE FROM X", false)) << body;
        EXPECT_FALSE(ds.active());
    }
}

TEST(TQuorAppDataSet, EmptyAnswerToASelectDropsTheRowsSetAside)
{
    Recorder good;
    auto first = answering(good, {200, XmlDataPacket::write(productPacket()), "text/xml"});
    TQuorAppDataSet ds;
    pointAt(ds, *first);
    ds.Execute("SELECT A FROM B", false);
    ASSERT_TRUE(ds.active());

    Recorder recorder;
    auto server = answering(recorder, {200, ""});
    pointAt(ds, *server);
    // An empty answer is no error for a SELECT, but it must still discard the earlier rows;
    // otherwise open() would present them as the result of this statement.
    EXPECT_NO_THROW(ds.Execute("SELECT A FROM B", false));
    EXPECT_FALSE(ds.active());
    try {
        ds.open();
        ADD_FAILURE() << "opened on old rows";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string(e.what()).find("Missing data provider or data packet"), std::string::npos) << e.what();
    }
}

// The body is a valid packet each time, so the status alone must stop it from being loaded. Status
// 300 shows that the failures do not start at 400.
TEST(TQuorAppDataSet, HttpFailuresRaiseHttpError)
{
    const struct {
        int status;
        std::string line;
    } cases[] = {
        {500, "HTTP/1.1 500 Internal Server Error"},
        {404, "HTTP/1.1 404 Not Found"},
        {403, "HTTP/1.1 403 Forbidden"},
        {300, "HTTP/1.1 300 Multiple Choice"},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        auto server = answering(recorder, {c.status, XmlDataPacket::write(productPacket()), "text/xml"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        try {
            ds.Execute("SELECT A FROM B", false);
            ADD_FAILURE() << c.status;
        } catch (const HttpError &e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(std::string(e.what()), c.line);
        }
        EXPECT_FALSE(ds.active());
    }
}

TEST(TQuorAppDataSet, RedirectIsAnErrorAndNotFollowed)
{
    // Counts requests to the redirect's target; atomic because the handlers run on the server's
    // threads.
    std::atomic<int> targetHits{0};
    LocalHttpServer server([&](httplib::Server &s) {
        s.Post("/vevuvizuzadazu.dll/sql", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("/elsewhere", 302);
        });
        s.Post("/elsewhere", [&](const httplib::Request &, httplib::Response &res) {
            ++targetHits;
            res.set_content(XmlDataPacket::write(productPacket()), "text/xml");
        });
        // Registered for GET as well as POST, since clients that follow a 302 often change the
        // method to GET.
        s.Get("/elsewhere", [&](const httplib::Request &, httplib::Response &res) {
            ++targetHits;
            res.set_content(XmlDataPacket::write(productPacket()), "text/xml");
        });
    });
    TQuorAppDataSet ds;
    pointAt(ds, server);
    try {
        ds.Execute("SELECT A FROM B", false);
        ADD_FAILURE() << "redirect accepted";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.status(), 302);
    }
    EXPECT_EQ(targetHits.load(), 0);
    EXPECT_FALSE(ds.active());
}

TEST(TQuorAppDataSet, NoServerIsAnHttpError)
{
    int port = 0;
    {
        // A port that was free a moment ago and has nobody listening now.
        LocalHttpServer gone([](httplib::Server &) {});
        // The server ends with this block, so the port is known but nobody answers on it when the
        // data set connects.
        port = gone.port();
    }
    TQuorAppDataSet ds;
    ds.URL = "http://127.0.0.1:" + std::to_string(port);
    try {
        ds.Execute("SELECT A FROM B", false);
        ADD_FAILURE() << "no error";
    } catch (const HttpError &e) {
        // Zero stands for a failure without any HTTP answer, which lets callers tell it from a
        // status sent by a server.
        EXPECT_EQ(e.status(), 0);
    }
}

TEST(TQuorAppDataSet, CompressedAnswerFailures)
{
    // Lowers the limit to 1 << 20 = 1048576 bytes, the number the expected message quotes.
    ScopedEnv limit("ZABROS_INFLATE_LIMIT", std::to_string(1 << 20));
    // 64 MiB of zeros shrink to a small stream that inflates to 64 times the limit. A check on the
    // size received would let it pass; the output has to be counted while inflating.
    const std::string bomb = zlibOf(std::string(64u << 20, '\0'));
    const std::string packet = compactZlib(productPacket());
    const struct {
        const char *what;
        std::string body;
        std::string message; ///< empty: only the kind of error is checked
    } cases[] = {
        {"inflates past the limit", bomb, "Resposta do servidor excede o limite de 1048576 bytes ao descompactar"},
        {"damaged", packet.substr(0, packet.size() / 2), "Error"},
        {"not zlib", errorPage("boom"), "Error"},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        auto server = answering(recorder, {200, c.body, "application/octet-stream"});
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        ds.Compressed = true;
        try {
            ds.Execute("SELECT A FROM B", false);
            ADD_FAILURE() << c.what;
        } catch (const DecompressionError &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_FALSE(ds.active()) << c.what;
    }

    // A valid stream whose content is no packet fails with the packet's error.
    Recorder recorder;
    // Here the inflation succeeds and the content is at fault, so the error must be the packet's
    // and not the one for compression.
    auto server = answering(recorder, {200, zlibOf("definitely not a packet"), "application/octet-stream"});
    TQuorAppDataSet ds;
    pointAt(ds, *server);
    ds.Compressed = true;
    EXPECT_THROW(ds.Execute("SELECT A FROM B", false), DatabaseError);
}

// --- The wait window ---------------------------------------------------------

TEST(TQuorAppDataSet, WaitWindowIsUpDuringTheRequestAndGoneAfter)
{
    // Declared before the server because the handler reads it for each request.
    FakeWaitIndicator wait;
    Recorder recorder;
    auto server = answering(recorder, {200, XmlDataPacket::write(productPacket()), "text/xml"}, &wait);
    TQuorAppDataSet ds;
    pointAt(ds, *server);

    ds.Execute("SELECT A FROM B", true);
    ds.Execute("SELECT A FROM B", false);

    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].waitVisible);
    EXPECT_FALSE(seen[1].waitVisible);
    // Two executions but one display: the second passes false and must not even bring the window
    // up briefly.
    EXPECT_EQ(wait.shows.load(), 1);
    EXPECT_FALSE(wait.visible.load());
}

TEST(TQuorAppDataSet, WaitWindowIsGoneBeforeAnErrorReachesTheCaller)
{
    // Three failures at different stages: the HTTP status, a recognised error page, and an answer
    // that does not load.
    const Answer answers[] = {
        {500, "boom", "text/plain"},
        {200, errorPage("recusado"), "text/html"},
        {200, "not xml", "text/html"},
    };
    for (const Answer &answer : answers) {
        FakeWaitIndicator wait;
        Recorder recorder;
        auto server = answering(recorder, answer, &wait);
        TQuorAppDataSet ds;
        pointAt(ds, *server);
        bool raised = false;
        try {
            ds.Execute("SELECT A FROM B", true);
        } catch (const Error &) {
            raised = true;
            // Checked inside the handler because a caller may open a message box right there, and
            // the wait window must be down by then.
            EXPECT_FALSE(wait.visible.load()) << answer.body;
        }
        EXPECT_TRUE(raised) << answer.body;
        const auto seen = recorder.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].waitVisible);
    }

    // A failure before the request (no server at all) clears it as well.
    FakeWaitIndicator wait;
    TQuorAppDataSet ds;
    // Nobody is expected to listen on port 1, so the connection itself fails after the window has
    // come up.
    ds.URL = "http://127.0.0.1:1";
    try {
        ds.Execute("SELECT A FROM B", true);
        ADD_FAILURE();
    } catch (const HttpError &) {
        EXPECT_FALSE(wait.visible.load());
    }
    EXPECT_EQ(wait.shows.load(), 1);
}

// --- Through a proxy ---------------------------------------------------------

namespace {

// Binding to port 0 lets the system choose a free port, and getsockname reads which one it was.
// The socket is closed again so that tinyproxy can listen there.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Opens a connection and closes it at once, just to learn whether somebody is listening on the
// loopback port.
bool accepting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

/// tinyproxy on 127.0.0.1 with its own configuration and log, optionally
/// with basic authentication.
class Tinyproxy
{
public:
    Tinyproxy(const std::string &user, const std::string &password)
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/zabros-tinyproxy-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        m_port = freePort();
        std::ofstream conf(m_dir / "tinyproxy.conf");
        conf << "Port " << m_port << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 60\n"
             << "Allow 127.0.0.1\n"
             << "MaxClients 10\n"
             << "LogFile \"" << (m_dir / "tinyproxy.log").string() << "\"\n"
             << "LogLevel Info\n";
        // Without a user the line is left out and the proxy asks for no login.
        if (!user.empty())
            conf << "BasicAuth " << user << " " << password << "\n";
        // Closed explicitly so that the configuration is on disk before the process starts reading
        // it.
        conf.close();

        const std::string confPath = (m_dir / "tinyproxy.conf").string();
        // With -d tinyproxy stays in the foreground, so the process started here is the proxy
        // itself and its id can be used to stop it. These strings must outlive the call, since
        // argv only points into them.
        std::vector<std::string> args = {"tinyproxy", "-d", "-c", confPath};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A process id of 0 marks a failed start, which also skips the wait below. Otherwise the
        // wait polls up to 500 times with pauses of 10 ms, about five seconds in all.
        if (posix_spawnp(&m_pid, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        // Ready once it accepts connections (or gone if it failed to start).
        for (int i = 0; m_pid != 0 && i < 500 && !accepting(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Tinyproxy()
    {
        // The check matters because kill with 0 would signal the test's whole process group.
        // waitpid then collects the process, so it is gone before its folder is removed.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        // The variant with an error code does not throw on a failed removal, as a destructor
        // requires.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Tests assert this first, so a missing tinyproxy shows up as such and not as a failed
    // request.
    bool running() const { return m_pid > 0 && accepting(m_port); }
    int port() const { return m_port; }
    // Reads the file anew at each call, so it includes the requests logged since the last one.
    std::string log() const
    {
        std::ifstream in(m_dir / "tinyproxy.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path m_dir;
    int m_port = 0;
    pid_t m_pid = 0;
};

} // namespace

TEST(TQuorAppDataSet, GoesThroughTheProxyWithBasicAuthentication)
{
    Tinyproxy proxy("quor", "s3nha");
    ASSERT_TRUE(proxy.running());
    Recorder recorder;
    auto server = answering(recorder, {200, XmlDataPacket::write(productPacket()), "text/xml"});

    TQuorAppDataSet ds;
    pointAt(ds, *server);
    ds.UseProxy = true;
    ds.ProxyHost = "127.0.0.1";
    ds.ProxyPort = proxy.port();
    ds.ProxyUser = "quor";
    ds.ProxyPass = "s3nha";
    ds.Execute("SELECT A FROM B", false);
    EXPECT_EQ(ds.recordCount(), 2);
    ASSERT_EQ(recorder.seen().size(), 1u);
    // A request sent to a proxy names the full address in its first line, so this entry shows that
    // the request took that way.
    EXPECT_NE(proxy.log().find("POST " + server->url() + "/vevuvizuzadazu.dll/sql HTTP/1.0"), std::string::npos)
        << proxy.log();

    // tinyproxy answers a wrong password with 401 and a missing one with 407.
    for (const std::string password : {"wrong", ""}) {
        ds.ProxyPass = password;
        // Without a user name no login is sent at all, which makes this the missing login and not
        // merely an empty password.
        if (password.empty())
            ds.ProxyUser.clear();
        try {
            ds.Execute("SELECT A FROM B", false);
            ADD_FAILURE() << "accepted '" << password << "'";
        } catch (const HttpError &e) {
            EXPECT_TRUE(e.status() == 407 || e.status() == 401) << e.status() << " " << e.what();
            // Searching for an empty text would succeed at position 0, so the empty case looks for
            // a byte that the message does not contain.
            EXPECT_EQ(std::string(e.what()).find(password.empty() ? "\x01" : password), std::string::npos)
                << "the password leaked into the message";
        }
    }
    // Still the one request from the start: the proxy turned the others away before they reached
    // the server.
    EXPECT_EQ(recorder.seen().size(), 1u);
}

TEST(TQuorAppDataSet, GoesThroughAProxyWithoutAuthentication)
{
    Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.running());
    Recorder recorder;
    auto server = answering(recorder, {200, "OK 1", "text/plain"});

    TQuorAppDataSet ds;
    pointAt(ds, *server);
    ds.UseProxy = true;
    ds.ProxyHost = "127.0.0.1";
    ds.ProxyPort = proxy.port();
    // A password without a user name must not switch authentication on.
    ds.ProxyPass = "ignored";
    ds.Execute("UPDATE A SET B = 1", false);
    ASSERT_EQ(recorder.seen().size(), 1u);
    EXPECT_NE(proxy.log().find("POST " + server->url() + "/vevuvizuzadazu.dll/sql"), std::string::npos);

    // With the proxy switched off the same settings reach the server directly.
    ds.UseProxy = false;
    // The switch is looked at for each execution, so no new data set is needed to change the
    // route.
    ds.Execute("UPDATE A SET B = 1", false);
    EXPECT_EQ(recorder.seen().size(), 2u);
    std::size_t through = 0;
    // Counts the requests in the proxy's log; the step at the end moves past each find, without
    // which the search would return the same place forever. The server has seen two requests and
    // the proxy one.
    for (std::size_t at = 0; (at = proxy.log().find("POST http://", at)) != std::string::npos; ++at)
        ++through;
    EXPECT_EQ(through, 1u);
}

TEST(TQuorAppDataSet, APostingCountsAsKeyedOnlyWhenItsFirstStatementWritesTheKeyRow)
{
    // A key is 32 hexadecimal digits. The case with another shape cuts the first one off and must
    // be refused at 31.
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string keyRow = "INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS)  VALUES ('" + key
                               + "', CURRENT_TIMESTAMP, 100, 1, 'ADM', 3)";
    const std::string stock = "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 1";
    // The key must be written by the first statement, or by the first one inside an EXECUTE BLOCK,
    // and as a literal. A table whose name merely begins with MONTAGENS does not count, and
    // neither does a key that appears in a later statement of the block.
    const struct {
        const char *what;
        std::vector<std::string> statements;
        bool keyed;
    } cases[] = {
        {"the key row first", {keyRow, stock}, true},
        {"the key row alone, blanks and any letter case", {" \r\n insert into montagens(CHAVE) values ('" + key + "')"}, true},
        {"the key row opening a block", {"EXECUTE BLOCK AS BEGIN\n" + keyRow + ";\n" + stock + ";\nEND"}, true},
        {"the key row after another statement", {stock, keyRow}, false},
        {"a block whose key is in a later statement",
         {"EXECUTE BLOCK AS BEGIN\nINSERT INTO MONTAGENS (DATA) VALUES (CURRENT_TIMESTAMP);\n"
          "INSERT INTO ZABROS (CHAVE_MONTAGEM) VALUES ('" + key + "');\nEND"},
         false},
        {"another table", {"INSERT INTO MONTAGENS_ITENS (CHAVE, SEQ) VALUES ('" + key + "', 1)"}, false},
        {"no key written in", {"INSERT INTO MONTAGENS (CHAVE) VALUES (NULL)"}, false},
        {"a key of another shape", {"INSERT INTO MONTAGENS (CHAVE) VALUES ('" + key.substr(1) + "')"}, false},
        {"nothing", {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQuorAppDataSet::IsKeyedPosting(c.statements), c.keyed) << c.what;
}

TEST(TQuorAppDataSet, KeptAliveThroughAProxyThatDropsItsConnections)
{
    Tinyproxy proxy("quor", "s3nha");
    ASSERT_TRUE(proxy.running());
    // Counts the connections to the proxy and can drop them.
    LoopbackRelay toProxy(proxy.port());
    Recorder recorder;
    auto server = answering(recorder, {200, XmlDataPacket::write(productPacket()), "text/xml"});

    TQuorAppDataSet ds;
    pointAt(ds, *server);
    ds.UseProxy = true;
    ds.ProxyHost = "127.0.0.1";
    // The data set is given the relay's port, so its connections to the proxy pass through the
    // relay.
    ds.ProxyPort = toProxy.port();
    ds.ProxyUser = "quor";
    ds.ProxyPass = "s3nha";
    ds.KeepAlive = true;
    for (int i = 0; i < 3; ++i) {
        ds.Execute("SELECT A FROM B", false);
        EXPECT_EQ(ds.recordCount(), 2);
    }
    ds.Execute("UPDATE A SET B = 1", false);
    // Dropped while idle: the next request goes on a new connection.
    toProxy.dropAll();
    // Taken after the drop, so the difference below counts just the connections of the next
    // request.
    const int before = toProxy.accepted();
    ds.Execute("SELECT A FROM B", false);
    EXPECT_EQ(ds.recordCount(), 2);
    // The dropped connection must be replaced by one new one, without the caller seeing an error.
    EXPECT_EQ(toProxy.accepted(), before + 1);
    // Three SELECTs, one UPDATE and the SELECT after the drop make five. A higher number would
    // mean that a statement was sent twice.
    EXPECT_EQ(recorder.seen().size(), 5u);
    // At most one connection for each of the five requests: the proxy is free to close its side
    // after an answer, so no smaller number is demanded.
    EXPECT_LE(toProxy.accepted(), 5);
    EXPECT_NE(proxy.log().find("POST " + server->url() + "/vevuvizuzadazu.dll/sql HTTP/1.1"), std::string::npos)
        << proxy.log();
}

} // namespace zabros::test
