// What the project's entry points build, read from CMake's own description
// of a fresh configuration of this source tree (its file API), not from the
// build tree the tests run in.

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

struct Target {
    std::string name;
    std::string sourceDir; ///< relative to the source tree; "." for the top
    std::vector<std::string> dependencies; ///< target ids
};

/// Every target of a fresh configuration, by id.
class CodeModel
{
public:
    explicit CodeModel(const TempDir &build)
    {
        const QString buildDir = QString::fromStdString(build.path());
        QDir().mkpath(buildDir + QStringLiteral("/.cmake/api/v1/query/client-zabros"));
        QFile query(buildDir + QStringLiteral("/.cmake/api/v1/query/client-zabros/codemodel-v2"));
        if (!query.open(QIODevice::WriteOnly))
            return;
        query.close();
        const CommandResult configured = runCommand(
            {ZABROS_CMAKE_COMMAND, "-S", ZABROS_TEST_SOURCE_DIR, "-B", build.path(), "-DCMAKE_BUILD_TYPE=RelWithDebInfo"});
        configureOutput = configured.output;
        if (configured.exitCode != 0)
            return;

        const QDir reply(buildDir + QStringLiteral("/.cmake/api/v1/reply"));
        const QStringList indexes = reply.entryList({QStringLiteral("index-*.json")}, QDir::Files, QDir::Name);
        if (indexes.isEmpty())
            return;
        const QJsonObject index = readJson(reply.filePath(indexes.last()));
        const QString codemodelFile = index[QStringLiteral("reply")][QStringLiteral("client-zabros")]
                                          [QStringLiteral("codemodel-v2")][QStringLiteral("jsonFile")]
                                              .toString();
        const QJsonObject codemodel = readJson(reply.filePath(codemodelFile));
        const QJsonArray configurations = codemodel[QStringLiteral("configurations")].toArray();
        if (configurations.isEmpty())
            return;
        for (const QJsonValue entry : configurations.first()[QStringLiteral("targets")].toArray()) {
            const QJsonObject t = readJson(reply.filePath(entry[QStringLiteral("jsonFile")].toString()));
            Target target;
            target.name = t[QStringLiteral("name")].toString().toStdString();
            target.sourceDir = t[QStringLiteral("paths")][QStringLiteral("source")].toString().toStdString();
            for (const QJsonValue d : t[QStringLiteral("dependencies")].toArray())
                target.dependencies.push_back(d[QStringLiteral("id")].toString().toStdString());
            targets[t[QStringLiteral("id")].toString().toStdString()] = target;
        }
    }

    /// The names of `name` and of every target it needs built first.
    std::set<std::string> closure(const std::string &name) const
    {
        std::set<std::string> names;
        std::vector<std::string> pending;
        for (const auto &[id, t] : targets)
            if (t.name == name)
                pending.push_back(id);
        std::set<std::string> seen;
        while (!pending.empty()) {
            const std::string id = pending.back();
            pending.pop_back();
            if (!seen.insert(id).second || !targets.count(id))
                continue;
            const Target &t = targets.at(id);
            names.insert(t.name);
            pending.insert(pending.end(), t.dependencies.begin(), t.dependencies.end());
        }
        return names;
    }

    const Target *byName(const std::string &name) const
    {
        for (const auto &[id, t] : targets)
            if (t.name == name)
                return &t;
        return nullptr;
    }

    std::map<std::string, Target> targets;
    std::string configureOutput;
};

// `./run demo` builds zabros-demo: the host program, the module it loads and
// the libraries of the two, and nothing of the tests, the benchmarks or the
// gateway server, which make up most of a whole build.
TEST(BuildTargets, TheDemoBuildsTheHostAndTheModuleAlone)
{
    TempDir build;
    const CodeModel model(build);
    ASSERT_FALSE(model.targets.empty()) << model.configureOutput;

    const std::set<std::string> demo = model.closure("zabros-demo");
    EXPECT_TRUE(demo.count("zabros-host"));
    EXPECT_TRUE(demo.count("zabros"));
    for (const std::string &name : demo) {
        const Target *t = model.byName(name);
        ASSERT_NE(t, nullptr) << name;
        const bool ownTree = t->sourceDir.rfind("src", 0) == 0 || t->sourceDir == "apps/host" || t->sourceDir == ".";
        EXPECT_TRUE(ownTree) << name << " from " << t->sourceDir << " is not something the demo runs";
    }
    std::size_t tests = 0;
    for (const auto &[id, t] : model.targets)
        tests += t.sourceDir.rfind("tests", 0) == 0 || t.sourceDir.rfind("bench", 0) == 0;
    EXPECT_GT(tests, demo.size()) << "the demo builds " << demo.size() << " of " << model.targets.size()
                                  << " targets";
    std::cout << "zabros-demo builds " << demo.size() << " of the " << model.targets.size() << " targets\n";
}

} // namespace
} // namespace zabros::test
