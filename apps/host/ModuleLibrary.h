#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace zabros {

/// A loaded module (dlopen handle) and its six entry points. Move-only; the
/// destructor unloads it.
class ModuleLibrary
{
public:
    using IconFn = std::int32_t (*)();
    using TextFn = const char16_t *(*)();
    using NewPositionFn = void (*)();
    using CallProcFn = void (*)(const char *, std::uintptr_t, std::int32_t, std::uint32_t,
                                const char *, const char *, const char *, const char *);

    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary &) = delete;
    ModuleLibrary &operator=(const ModuleLibrary &) = delete;
    ModuleLibrary(ModuleLibrary &&other) noexcept;
    ModuleLibrary &operator=(ModuleLibrary &&other) noexcept;

    /// Loads the module at `path`; on failure returns an empty library and
    /// puts the loader's message in `error`.
    static ModuleLibrary load(const std::string &path, std::string &error);

    bool isLoaded() const { return m_handle != nullptr; }
    const std::string &path() const { return m_path; }

    std::int32_t categoryIcon() const { return m_categoryIcon(); }
    std::int32_t selectIcon() const { return m_selectIcon(); }
    QString category() const { return QString::fromUtf16(m_category()); }
    QString description() const { return QString::fromUtf16(m_description()); }
    void newPosition() const { m_newPosition(); }
    CallProcFn callProc() const { return m_callProc; }

private:
    void release() noexcept;

    void *m_handle = nullptr;
    std::string m_path;
    IconFn m_categoryIcon = nullptr;
    IconFn m_selectIcon = nullptr;
    TextFn m_category = nullptr;
    TextFn m_description = nullptr;
    NewPositionFn m_newPosition = nullptr;
    CallProcFn m_callProc = nullptr;
};

} // namespace zabros
