#include "dataaccess/HttpClient.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TextRoutines.h"
#include "platform/CompactDataPacket.h"
#include "platform/WaitIndicator.h"
#include "platform/XmlDataPacket.h"

#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/Zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zabros::test {

namespace {

const std::string kOpening = "<p align=center><strong><font face=Arial color=#990000 size=6>";
const std::string kClosing = "</font></strong></p>";

std::string errorPage(const std::string &message)
{
    return "<HTML><HEAD><TITLE>Quor.Net</TITLE></HEAD><BODY>\r\n" + kOpening + message + kClosing +
           "\r\n</BODY></HTML>\r\n";
}

/// zlib of `size` zero bytes, made a megabyte at a time so that building the
/// bomb does not itself take the memory it would inflate to.
std::string zlibOfZeros(std::size_t size)
{
    z_stream z{};
    deflateInit(&z, 9);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size; ; ) {
        const std::size_t now = std::min(left, zeros.size());
        left -= now;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        z.avail_in = static_cast<uInt>(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    return out;
}

/// The packet of the lookup below, as the gateway would send it.
DataPacket productPacket()
{
    DataPacket p;
    p.fields = {{"CODIGO", FieldType::Integer, 0, false}, {"NOME", FieldType::String, 40, false}};
    p.rows = {{Variant(std::int32_t(1001)), Variant("PARAFUSO Ç")}};
    return p;
}

/// The same rows under other column names than the query's fields.
DataPacket renamedPacket()
{
    DataPacket p = productPacket();
    p.fields[1].name = "DESCRICAO";
    return p;
}

std::string compactZlib(const DataPacket &p)
{
    const Bytes b = CompactDataPacket::write(p);
    return zlibOf(std::string(b.begin(), b.end()));
}

/// Counts how often the wait window was shown and whether it is up now.
class RecordingWaitIndicator : public WaitIndicator
{
public:
    RecordingWaitIndicator() : m_previous(setWaitIndicator(this)) {}
    ~RecordingWaitIndicator() override { setWaitIndicator(m_previous); }

    class RecordingShown : public Shown
    {
    public:
        explicit RecordingShown(RecordingWaitIndicator &owner) : m_owner(owner) { m_owner.visible = true; }
        ~RecordingShown() override { m_owner.visible = false; }

    private:
        RecordingWaitIndicator &m_owner;
    };

    std::unique_ptr<Shown> show() override
    {
        ++shows;
        return std::make_unique<RecordingShown>(*this);
    }

    std::atomic<bool> visible{false};
    std::atomic<int> shows{0};

private:
    WaitIndicator *m_previous;
};

/// Peak resident memory of this process (kB), from /proc/self/status.
long peakRssKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

/// Starts the peak over from the memory in use now (Linux 4.0 and later).
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// A stand-in gateway whose statement route runs `answer`, noting whether the
/// wait window was up while the module waited.
struct HostileGateway {
    explicit HostileGateway(std::function<void(const httplib::Request &, httplib::Response &)> answer)
        : server([this, answer](httplib::Server &s) {
              s.Post("/vevuvizuzadazu.dll/sql", [this, answer](const httplib::Request &req, httplib::Response &res) {
                  ++requests;
                  waitSeenUp = wait.visible.load();
                  answer(req, res);
              });
              s.Post("/elsewhere", [this](const httplib::Request &, httplib::Response &res) {
                  ++redirectTargetHits;
                  res.set_content(XmlDataPacket::write(productPacket()), "text/xml");
              });
          })
    {
    }

    RecordingWaitIndicator wait;
    std::atomic<int> requests{0};
    std::atomic<int> redirectTargetHits{0};
    std::atomic<bool> waitSeenUp{false};
    LocalHttpServer server;
};

/// The workstation's way to the gateway: a query with declared fields on a
/// database in gateway mode with the wait window switched on.
struct GatewayLookup {
    GatewayLookup(const std::string &url, bool compressed) : query("Qry_Produtos")
    {
        db.setUseRegProps(false);
        TKavuMultiTierProps props;
        props.Active = true;
        props.URL = url;
        props.ShowWait = true;
        props.Compressed = compressed;
        db.setKavuMultiTierProps(props);
        db.setDatabaseName("BASE");
        db.params() = {"user_name=caixa", "password=s3nha"};
        query.setDatabase(&db);
        query.setSQL({"SELECT CODIGO, NOME FROM PRODUTOS WHERE CODIGO = :XCODIGO"});
        query.params()[0].setAsInteger(1001);
        query.addField("CODIGO", FieldType::Integer);
        query.addField("NOME", FieldType::String, 40);
    }

    TKavuIBDatabase db;
    TKavuIBQuery query;
};

using Answer = std::function<void(const httplib::Request &, httplib::Response &)>;

Answer body(const std::string &content, const char *type = "text/xml", int status = 200)
{
    return [content, type, status](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_content(content, type);
    };
}

/// Sends `content` in small pieces with pauses in between; with `cutAfter`
/// below the size the connection is dropped at that point instead.
Answer trickle(const std::string &content, std::size_t cutAfter = std::string::npos)
{
    return [content, cutAfter](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(content.size(), "text/xml",
                                 [content, cutAfter](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset >= cutAfter)
                                         return false; // the server goes away mid-answer
                                     std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                     const std::size_t piece = std::min<std::size_t>(
                                         {content.size() - offset, cutAfter - offset, 64});
                                     sink.write(content.data() + offset, piece);
                                     return true;
                                 });
    };
}

struct HostileCase {
    const char *what;
    bool compressed;
    Answer answer;
    /// The class of the error that reaches the caller of Open, and a piece of its text.
    const char *errorClass;
    std::string errorText;
};

/// Runs the lookup against the answer: it must end in the expected error,
/// with the wait window shown once and gone before the error arrives, and
/// nothing loaded.
void expectCleanFailure(const HostileCase &c)
{
    SCOPED_TRACE(c.what);
    HostileGateway gateway(c.answer);
    GatewayLookup lookup(gateway.server.url(), c.compressed);
    bool raised = false;
    try {
        lookup.query.Open();
    } catch (const Error &e) {
        raised = true;
        EXPECT_EQ(e.className(), c.errorClass) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.errorText), std::string::npos) << e.what();
        EXPECT_FALSE(gateway.wait.visible.load()) << "the error came out from behind the wait window";
    }
    EXPECT_TRUE(raised) << "no error";
    EXPECT_EQ(gateway.requests.load(), 1);
    EXPECT_TRUE(gateway.waitSeenUp.load());
    EXPECT_EQ(gateway.wait.shows.load(), 1);
    EXPECT_FALSE(gateway.wait.visible.load());
    EXPECT_FALSE(lookup.query.active());
    EXPECT_THROW(lookup.query.open(), DatabaseError) << "rows of a failed answer came back";
    EXPECT_EQ(gateway.redirectTargetHits.load(), 0);
}

} // namespace

TEST(HostileGateway, MalformedAnswersEndInAClearErrorWithNothingLoaded)
{
    const std::string packet = XmlDataPacket::write(productPacket());
    const std::string compact = compactZlib(productPacket());
    const HostileCase cases[] = {
        {"malformed XML", false, body("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname="), "GatewayError", "\r\r"},
        {"XML of something else", false, body("<?xml version=\"1.0\"?><html><body>hello</body></html>"), "GatewayError", "\r\r"},
        {"half a packet", false, body(packet.substr(0, packet.size() / 2)), "GatewayError", "\r\r"},
        {"truncated zlib stream", true, body(compact.substr(0, compact.size() - 6), "application/octet-stream"), "DecompressionError", "Error"},
        {"zlib of no packet", true, body(zlibOf("not a packet at all"), "application/octet-stream"), "DatabaseError", ""},
        {"fields not matching the query's", false, body(XmlDataPacket::write(renamedPacket())), "GatewayError",
         "Qry_Produtos: Field 'NOME' not found\r\r"},
        {"compressed fields not matching the query's", true, body(compactZlib(renamedPacket()), "application/octet-stream"),
         "DatabaseError", "Qry_Produtos: Field 'NOME' not found"},
        {"a packet without fields", false, body("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS/><PARAMS/></METADATA><ROWDATA/></DATAPACKET>"),
         "GatewayError", "Field 'CODIGO' not found"},
        {"status 500", false, body(packet, "text/xml", 500), "HttpError", "500"},
        {"status 500 to a compressed request", true, body("Statement failed", "text/plain", 500), "HttpError", "500"},
        {"a redirect", false,
         [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/elsewhere", 302); }, "HttpError", "302"},
        {"an empty body", false, body("", "text/xml"), "DatabaseError", "Missing data provider or data packet"},
        {"an answer cut off half way", false, trickle(packet, packet.size() / 2), "HttpError", ""},
    };
    for (const HostileCase &c : cases)
        expectCleanFailure(c);
}

TEST(HostileGateway, ErrorPageWithMarkupInTheMessage)
{
    const struct {
        std::string message;
        std::string shown; ///< what the caller gets: the text up to the closing marker
    } cases[] = {
        // Character references are decoded (the engine's own "&"); markup stays text.
        {"Tabela <b>PRODUTOS</b> &amp; <i>CALCULO</i> desconhecida", "Tabela <b>PRODUTOS</b> & <i>CALCULO</i> desconhecida"},
        {"<script>alert('x')</script>", "<script>alert('x')</script>"},
        {"<font color=red>falhou</font> de novo", "<font color=red>falhou</font> de novo"},
        {"antes" + kClosing + "depois", "antes"},
        {"<TITLE>Quor.Net</TITLE>" + kOpening + "duas vezes", "<TITLE>Quor.Net</TITLE>" + kOpening + "duas vezes"},
        {"", ""},
    };
    for (const auto &c : cases) {
        HostileCase hostile{"error page", false, body(errorPage(c.message), "text/html"), "GatewayError", c.shown};
        expectCleanFailure(hostile);
        // The caller gets exactly the message, nothing of the page around it.
        HostileGateway gateway(hostile.answer);
        GatewayLookup lookup(gateway.server.url(), false);
        try {
            lookup.query.Open();
            ADD_FAILURE() << c.message;
        } catch (const GatewayError &e) {
            EXPECT_EQ(std::string(e.what()), c.shown) << c.message;
        }
    }
}

TEST(HostileGateway, InflateBombStopsAtTheLimitInBoundedMemory)
{
    ScopedEnv limit("ZABROS_INFLATE_LIMIT", std::to_string(1 << 20));
    const std::size_t bombSize = std::size_t(512) << 20;
    const std::string bomb = zlibOfZeros(bombSize);
    ASSERT_LT(bomb.size(), bombSize / 500);

    resetPeakRss();
    const long before = peakRssKb();
    expectCleanFailure({"inflate bomb", true, body(bomb, "application/octet-stream"), "DecompressionError",
                        "Resposta do servidor excede o limite de 1048576 bytes ao descompactar"});
    const long after = peakRssKb();
    ASSERT_GT(before, 0);
    // The limit is 1 MiB; allow for the answer held twice and the server's copy.
    EXPECT_LT(after - before, 64L * 1024) << "peak grew by " << (after - before) << " kB";
    RecordProperty("bomb_bytes", std::to_string(bombSize));
    RecordProperty("peak_rss_growth_kb", std::to_string(after - before));
}

TEST(HostileGateway, SlowAnswerIsWaitedForBehindTheWaitWindow)
{
    // The module has no timeout of its own: a slow but whole answer loads,
    // with the wait window up the whole time and gone after.
    const std::string packet = XmlDataPacket::write(productPacket());
    std::atomic<bool> upAtTheEnd{false};
    HostileGateway *self = nullptr;
    HostileGateway gateway([&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(packet.size(), "text/xml",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                     const std::size_t piece = std::min<std::size_t>(packet.size() - offset, 64);
                                     if (offset + piece == packet.size())
                                         upAtTheEnd = self->wait.visible.load();
                                     sink.write(packet.data() + offset, piece);
                                     return true;
                                 });
    });
    self = &gateway;
    GatewayLookup lookup(gateway.server.url(), false);
    lookup.query.Open();
    ASSERT_TRUE(lookup.query.active());
    EXPECT_EQ(lookup.query.recordCount(), 1);
    EXPECT_EQ(lookup.query.fieldByName("NOME").asString(), "PARAFUSO Ç");
    EXPECT_TRUE(gateway.waitSeenUp.load());
    EXPECT_TRUE(upAtTheEnd.load());
    EXPECT_FALSE(gateway.wait.visible.load());
    EXPECT_EQ(gateway.wait.shows.load(), 1);
}

} // namespace zabros::test
