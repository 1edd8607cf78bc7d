#include "base/properties/PropertyModel.h"

#include <fmt/format.h>

#include "core/Assert.h"

namespace quillo {

PropertyModel::~PropertyModel()
{
    for (PropertySlot& slot : m_properties)
        slot.changeConn.disconnect();
}

void PropertyModel::addPropertyGen(const CountedRef<BaseProperty>& prop)
{
    const std::string& name = prop->name();
    if (m_nameMap.contains(name))
        internalError(fmt::format("Double-adding property '{}'", name), __FILE__, __LINE__);
    m_nameMap.emplace(name, m_properties.size());
    Connection connection = prop->changeSignal().connect([this, name] { m_onPropertyChange.emit(name); });
    m_properties.push_back(PropertySlot{prop, std::move(connection)});
}

CountedRef<PropertyModel> PropertyModel::dup() const
{
    auto model = CountedRef<PropertyModel>::create();
    for (const PropertySlot& slot : m_properties)
        model->addPropertyGen(slot.property->copy());
    return model;
}

bool PropertyModel::iterateProperties(const std::function<bool(const std::string& name)>& cb) const
{
    for (const PropertySlot& slot : m_properties)
        if (!cb(slot.property->name()))
            return false;
    return true;
}

CountedRef<BaseProperty> PropertyModel::getPropertyGen(std::string_view name) const
{
    const auto it = m_nameMap.find(std::string(name));
    return it == m_nameMap.end() ? CountedRef<BaseProperty>() : m_properties[it->second].property;
}

} // namespace quillo
