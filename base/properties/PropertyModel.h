#pragma once
// A named collection of editable properties: registered under unique names,
// looked up by name, enumerated in registration order; a change of any
// property is re-announced with its name. Single thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/properties/BaseProperty.h"
#include "core/signal/Signal.h"

namespace quillo {

class IPropertyModel {
public:
    virtual ~IPropertyModel() = default;
    // Calls cb(name) in registration order; false as soon as a call returns false.
    virtual bool iterateProperties(const std::function<bool(const std::string& name)>& cb) const = 0;
    // The property of that name, or an empty handle.
    virtual CountedRef<BaseProperty> getPropertyGen(std::string_view name) const = 0;
};

class PropertyModel final : public IPropertyModel {
public:
    PropertyModel() = default;
    ~PropertyModel() override;
    PropertyModel(const PropertyModel&) = delete;
    PropertyModel& operator=(const PropertyModel&) = delete;

    Signal<const std::string&>& propertyChangeSignal() { return m_onPropertyChange; }
    // A name registered twice is an internal error.
    void addPropertyGen(const CountedRef<BaseProperty>& prop);
    // A new model holding a copy of every property, in order.
    CountedRef<PropertyModel> dup() const;
    bool iterateProperties(const std::function<bool(const std::string& name)>& cb) const override;
    CountedRef<BaseProperty> getPropertyGen(std::string_view name) const override;

private:
    struct PropertySlot {
        CountedRef<BaseProperty> property;
        Connection changeConn;
    };

    std::vector<PropertySlot> m_properties;
    std::unordered_map<std::string, std::size_t> m_nameMap;
    Signal<const std::string&> m_onPropertyChange;
};

} // namespace quillo
