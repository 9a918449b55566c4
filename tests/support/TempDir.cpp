/*
 * Creates a uniquely named folder with mkdtemp and removes it recursively on destruction. An empty
 * m_path means the object owns no folder, which is how moves hand over ownership without a second
 * removal.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace zabros::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zabros-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    m_path = buf.data();
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        // A leftover folder is no reason to fail a test.
        std::filesystem::remove_all(m_path, ec);
    }
}

TempDir::TempDir(TempDir &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TempDir &TempDir::operator=(TempDir &&other) noexcept
{
    if (this != &other) {
        // Takes the folder held so far and removes it at the end of this block.
        TempDir old(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace zabros::test
