#include "TestDatabase.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FirebirdEnvironment.h"
#include "support/ChildProcess.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zabros::test {

namespace {

struct Templates {
    std::mutex mutex;
    std::unique_ptr<TempDir> dir;
    std::map<TestDatabase::Content, std::string> paths;
};

Templates &templates()
{
    static Templates t;
    return t;
}

std::string twoDigits(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

} // namespace

std::string TestDatabase::sourceDir()
{
    if (const char *env = std::getenv("ZABROS_SOURCE_DIR"); env && *env)
        return env;
    return ZABROS_SOURCE_DIR;
}

std::string TestDatabase::templatePath(Content content)
{
    ensureFirebirdLock();
    Templates &t = templates();
    std::lock_guard lock(t.mutex);
    if (auto it = t.paths.find(content); it != t.paths.end())
        return it->second;
    if (!t.dir)
        t.dir = std::make_unique<TempDir>();
    const std::string path = t.dir->file(content == Content::Demo ? "demo.fdb" : "schema.fdb");
    std::vector<std::string> argv = {sourceDir() + "/scripts/create-db.sh", path};
    if (content == Content::Demo)
        argv.push_back("--demo");
    const CommandResult r = runCommand(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("create-db.sh failed (" + std::to_string(r.exitCode) + "): " + r.output);
    t.paths[content] = path;
    return path;
}

TestDatabase::TestDatabase(Content content)
{
    const std::string source = templatePath(content);
    m_path = m_dir.file("test.fdb");
    std::filesystem::copy_file(source, m_path);
}

void TestDatabase::execute(const std::string &sql, const Params &params)
{
    FbAttachment att = FbAttachment::attach(m_path, user(), password());
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, sql);
    st.execute(tr, params);
    tr.commit();
}

DataPacket TestDatabase::query(const std::string &sql, const Params &params)
{
    FbAttachment att = FbAttachment::attach(m_path, user(), password());
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, sql);
    DataPacket packet = st.query(tr, params);
    tr.commit();
    return packet;
}

Variant TestDatabase::value(const std::string &sql)
{
    const DataPacket p = query(sql);
    if (p.rows.empty() || p.rows.front().empty())
        return Variant::null();
    return p.rows.front().front();
}

std::string TestDatabase::scalar(const std::string &sql)
{
    return plainText(value(sql));
}

std::string plainText(const Variant &v)
{
    if (v.isEmptyOrNull())
        return {};
    char buf[64];
    if (const auto *i = v.ifInteger()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, *i);
        return std::string(buf, r.ptr);
    }
    if (const auto *d = v.ifFloat()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    if (v.isBool())
        return v.toBool() ? "true" : "false";
    if (const auto *s = v.ifString())
        return *s;
    if (const auto *dt = v.ifDateTime()) {
        const DateTime::Parts p = dt->parts();
        std::string out = std::to_string(p.year) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day);
        if (dt->hasTime()) {
            out += " " + twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
            if (p.msec) {
                std::snprintf(buf, sizeof buf, ".%03d", p.msec);
                out += buf;
            }
        }
        return out;
    }
    const Bytes b = v.toBytes();
    return std::string(b.begin(), b.end());
}

} // namespace zabros::test
