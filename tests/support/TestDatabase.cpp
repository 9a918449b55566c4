/*
 * Gives each test database its own copy of a template file that the project's scripts build.
 * templatePath() looks for the template in the process's map, then in a folder shared between
 * processes, and runs the scripts only when both lack it. The SQL helpers then open the copy with
 * an attachment and transaction per call, and scalar() turns a single value into
 * locale-independent text for comparison.
 */
#include "TestDatabase.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FirebirdEnvironment.h"
#include "support/ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zabros::test {

namespace {

// State shared by the whole process: dir owns the templates built here and removes them at exit,
// while paths may also point into the shared folder. The mutex guards both.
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

/// FNV-1a of the scripts that make a template: a changed script means a
/// new template.
std::string scriptsFingerprint(TestDatabase::Content content)
{
    const std::string root = TestDatabase::sourceDir();
    std::string all = readWholeFile(root + "/scripts/create-db.sh") + readWholeFile(root + "/db/schema.sql")
                      + readWholeFile(root + "/scripts/grant-operator.sh");
    // Only the demo template depends on this file, so editing it leaves the schema template valid.
    if (content == TestDatabase::Content::Demo)
        all += readWholeFile(root + "/db/demo-data.sql");
    std::uint64_t h = 14695981039346656037ull;
    // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash.
    for (unsigned char c : all) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

/// A folder that keeps templates between test processes (ctest runs every
/// case as a process of its own), or empty when there is none we can trust:
/// it must belong to this user and be closed to everyone else.
std::string sharedTemplateFolder()
{
    // The result of mkdir is ignored because the folder usually exists already; the checks below
    // decide whether it is used.
    const fs::path folder = fs::temp_directory_path() / ("zabros-test-templates-" + std::to_string(::geteuid()));
    ::mkdir(folder.c_str(), 0700);
    // lstat does not follow a symbolic link, so a link under this name fails the directory test.
    // The mask rejects any group or other permission: 0750 & 077 leaves 050, and the function
    // returns empty.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    return folder.string();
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
    // A variable set to empty text counts as unset, and the path compiled in is used.
    if (const char *env = std::getenv("ZABROS_SOURCE_DIR"); env && *env)
        return env;
    return ZABROS_SOURCE_DIR;
}

std::string TestDatabase::templatePath(Content content)
{
    ensureFirebirdLock();
    Templates &t = templates();
    // Held while the scripts run, so a second thread waits for the template instead of building it
    // again.
    std::lock_guard lock(t.mutex);
    if (auto it = t.paths.find(content); it != t.paths.end())
        return it->second;
    if (!t.dir)
        t.dir = std::make_unique<TempDir>();
    const std::string kind = content == Content::Demo ? "demo" : "schema";
    const std::string shared = sharedTemplateFolder();
    const std::string cached =
        shared.empty() ? std::string() : shared + "/" + kind + "-" + scriptsFingerprint(content) + ".fdb";
    // The name carries the scripts' fingerprint, so a file found here was made from the same
    // script text and needs no rebuild.
    if (!cached.empty() && fs::exists(cached)) {
        t.paths[content] = cached;
        return cached;
    }

    const std::string path = t.dir->file(kind + ".fdb");
    std::vector<std::string> argv = {sourceDir() + "/scripts/create-db.sh", path};
    if (content == Content::Demo)
        argv.push_back("--demo");
    const CommandResult r = runCommand(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("create-db.sh failed (" + std::to_string(r.exitCode) + "): " + r.output);
    // Done before the template is shared or copied, so that the copies carry the operator's
    // grants.
    const CommandResult granted = runCommand({sourceDir() + "/scripts/grant-operator.sh", path, kOperatorUser},
                                             {{"ISC_USER", "SYSDBA"}});
    if (granted.exitCode != 0)
        throw std::runtime_error("grant-operator.sh failed (" + std::to_string(granted.exitCode)
                                 + "): " + granted.output);
    if (!cached.empty()) {
        // Copied under a name of its own, then renamed: a process running
        // alongside sees either no template or a whole one.
        const std::string partial = cached + "." + std::to_string(::getpid()) + ".part";
        // Errors go into ec and are not thrown: without the shared copy, a later process just
        // builds its own.
        std::error_code ec;
        fs::copy_file(path, partial, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(partial, cached, ec);
        if (ec)
            fs::remove(partial, ec);
    }
    // Reached only after both scripts succeed; a failed build throws first and leaves no entry, so
    // the next call tries again.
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
    // Locals go in reverse order: the statement first, then the transaction, then the attachment
    // it ran on.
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
    // The rows are collected into the packet before the commit ends the transaction they are read
    // in.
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

// Tries one type after another and returns at the first match; whatever is left is returned as raw
// bytes.
std::string plainText(const Variant &v)
{
    if (v.isEmptyOrNull())
        return {};
    char buf[64];
    if (const auto i = v.ifInteger()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, *i);
        return std::string(buf, r.ptr);
    }
    if (const auto d = v.ifFloat()) {
        // to_chars ignores the locale and picks the shortest digits that read back as the same
        // number, so 2.5 gives "2.5" even where the decimal sign is a comma.
        const auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    if (v.isBool())
        return v.toBool() ? "true" : "false";
    if (const auto s = v.ifString())
        return std::string(*s);
    if (const auto dt = v.ifDateTime()) {
        const DateTime::Parts p = dt->parts();
        std::string out = std::to_string(p.year) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day);
        if (dt->hasTime()) {
            out += " " + twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
            // The fraction appears only when it is not zero: 7 ms after 09:05:00 gives
            // "09:05:00.007", the full second "09:05:00".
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
