#pragma once

#include <string>

namespace zabros::test {

/// A fresh folder under the system's temporary directory, removed with
/// everything in it when the object goes. Move-only.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir &&other) noexcept;
    TempDir &operator=(TempDir &&other) noexcept;
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    /// Absolute path, without a trailing slash.
    const std::string &path() const { return m_path; }
    /// path() + "/" + name.
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// The whole of the file at `path`, byte for byte; empty when it cannot be read.
std::string readWholeFile(const std::string &path);

} // namespace zabros::test
