#pragma once

#include "FieldType.h"
#include "Variant.h"

#include <string>
#include <vector>

namespace zabros {

enum class ParamKind { Unknown, Input, Output, InputOutput, Result };

/// One statement parameter: a name, a data type, a kind and a value. The typed
/// setters set the data type with the value, as the statements rely on.
class Param
{
public:
    Param() = default;
    explicit Param(std::string name) : m_name(std::move(name)) {}

    const std::string &name() const { return m_name; }
    FieldType dataType() const { return m_dataType; }
    void setDataType(FieldType t) { m_dataType = t; }
    ParamKind kind() const { return m_kind; }
    void setKind(ParamKind k) { m_kind = k; }
    const Variant &value() const { return m_value; }
    void setValue(Variant v) { m_value = std::move(v); }

    void setAsInteger(std::int32_t v) { m_dataType = FieldType::Integer; m_value = v; }
    void setAsString(std::string v) { m_dataType = FieldType::String; m_value = std::move(v); }
    void setAsDateTime(DateTime v) { m_dataType = FieldType::DateTime; m_value = v; }
    void setAsFloat(double v) { m_dataType = FieldType::Float; m_value = v; }
    void clear() { m_value = Variant::null(); }

private:
    std::string m_name;
    FieldType m_dataType = FieldType::Unknown;
    ParamKind m_kind = ParamKind::Unknown;
    Variant m_value;
};

/// The ordered parameter list of a dataset or statement; addressed by position.
class Params
{
public:
    Param &add(std::string name) { return m_items.emplace_back(std::move(name)); }
    void add(Param p) { m_items.push_back(std::move(p)); }
    void clear() { m_items.clear(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Param &operator[](std::size_t i) { return m_items.at(i); }
    const Param &operator[](std::size_t i) const { return m_items.at(i); }
    Param *find(const std::string &name);
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<Param> m_items;
};

} // namespace zabros
