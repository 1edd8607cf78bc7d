#pragma once
// An editable, named property of a settings panel. Concrete properties add
// the value, its type and the change signal.
#include <string>

#include "base/handles/CountedRef.h"
#include "core/signal/Signal.h"

namespace quillo {

struct PropertyInfo {
    std::string caption;
    std::string tooltip;
    float minValue = 0;
    float maxValue = 0;
};

class BaseProperty {
public:
    BaseProperty(std::string name, PropertyInfo info) : m_name(std::move(name)), m_info(std::move(info)) {}
    virtual ~BaseProperty() = default;

    virtual const PropertyInfo& info() const { return m_info; }
    virtual const std::string& name() const { return m_name; }
    virtual const std::string& caption() const { return m_info.caption; }
    // An independent copy with the same name, info and value.
    virtual CountedRef<BaseProperty> copy() const = 0;
    // Emitted when the value changes.
    virtual Signal<>& changeSignal() = 0;

private:
    std::string m_name;
    PropertyInfo m_info;
};

} // namespace quillo
