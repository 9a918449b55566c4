// Every script in scripts/ answers -h and --help with its usage and does
// nothing else, and refuses an option it does not know, before it runs any
// tool: the tools it could run are stand-ins on PATH that note each call.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace zabros::test {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to make failures come out in the
// same order on each run. Subdirectories are not entered.
std::vector<std::string> everyScript()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(TestDatabase::sourceDir() + "/scripts"))
        if (entry.is_regular_file() && entry.path().extension() == ".sh")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScriptOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(m_dir.file("bin"));
        for (const char *tool : {"apt-get", "sudo", "dpkg-query", "debconf-set-selections", "cmake",
                                 "clang", "isql-fb", "gbak", "make"}) {
            const std::string path = m_dir.file(std::string("bin/") + tool);
            std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << m_log
                                << "'\nexit 0\n";
            fs::permissions(path, fs::perms::owner_all);
        }
    }

    CommandResult run(const std::string &script, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {TestDatabase::sourceDir() + "/scripts/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, {{"PATH", m_dir.file("bin") + ":/usr/bin:/bin"},
                                 {"ISQL", m_dir.file("bin/isql-fb")},
                                 {"GBAK", m_dir.file("bin/gbak")}});
    }

    std::string calls() { return readAll(m_log); }

    TempDir m_dir;
    // Built from m_dir, so it must stay declared after it.
    std::string m_log = m_dir.file("calls.log");
};

TEST_F(ScriptOptions, HelpPrintsTheUsageAndDoesNothingElse)
{
    const std::vector<std::string> scripts = everyScript();
    // Without this floor, an empty directory listing would let the loop below pass having checked
    // nothing.
    ASSERT_GE(scripts.size(), 9u);
    for (const std::string &script : scripts) {
        // Help must win in first place, after an operand and before one.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"},
                                                     {"-h"},
                                                     {"5", "--help"},
                                                     {"database.fdb", "-h", "x"}}) {
            SCOPED_TRACE(script + " " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
            const CommandResult r = run(script, args);
            EXPECT_EQ(r.exitCode, 0) << r.output;
            // rfind from position 0 gives 0 just when the output starts with the text.
            EXPECT_EQ(r.output.rfind("usage: " + script, 0), 0u) << r.output;
            // The log lasts for the whole test, so one stray call also fails the rounds after it.
            EXPECT_EQ(calls(), "");
        }
    }
}

TEST_F(ScriptOptions, AnUnknownOptionIsRefusedBeforeAnythingRuns)
{
    for (const std::string &script : everyScript()) {
        for (const char *option : {"--no-such-option", "-x"}) {
            SCOPED_TRACE(script + " " + option);
            const CommandResult r = run(script, {option});
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_NE(r.output.find(std::string("unknown option ") + option), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find("usage: " + script), std::string::npos) << r.output;
            EXPECT_EQ(calls(), "");
        }
    }
}

}  // namespace
}  // namespace zabros::test
