/*
 * Checks a model of named properties: order of iteration, lookup, change announcements, copying
 * and destruction. A small property with a float value supplies the change signal that the model
 * listens to. The fixture registers three of them and keeps its own references, so a test can
 * change a property directly and watch what the model passes on.
 */
#include "base/properties/PropertyModel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

class FloatProperty : public BaseProperty {
public:
    FloatProperty(std::string name, float value) : BaseProperty(std::move(name), PropertyInfo{"Caption", "Tip", 0, 10}), m_value(value) {}

    // The new property has the same name and value but a signal of its own, so listeners of the
    // original are not taken along.
    CountedRef<BaseProperty> copy() const override { return CountedRef<FloatProperty>::create(name(), m_value); }
    Signal<>& changeSignal() override { return m_changed; }

    // Emits on every call, even if the value stays the same, and stores the value before any
    // listener runs.
    void set(float value)
    {
        m_value = value;
        m_changed.emit();
    }

private:
    float m_value;
    Signal<> m_changed;
};

class PropertyModelTest : public testing::Test {
protected:
    // Members are built before this body runs, so model can be used here. The list and the model
    // refer to the same property objects, not to copies.
    PropertyModelTest()
    {
        for (const char* name : {"a", "b", "c"}) {
            auto prop = CountedRef<FloatProperty>::create(name, 1.0f);
            properties.push_back(prop);
            model->addPropertyGen(prop);
        }
    }

    CountedRef<PropertyModel> model = CountedRef<PropertyModel>::create();
    std::vector<CountedRef<FloatProperty>> properties;
    // Declared last and therefore destroyed first, before the properties and the model.
    ConnectionContainer connections;
};

TEST_F(PropertyModelTest, IteratesInRegistrationOrderAndStopsOnFalse)
{
    std::vector<std::string> names;
    EXPECT_TRUE(model->iterateProperties([&](const std::string& n) {
        names.push_back(n);
        return true;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

    names.clear();
    // b is still recorded because the callback stores the name before it answers; c is not
    // reached, and the false comes back as the result.
    EXPECT_FALSE(model->iterateProperties([&](const std::string& n) {
        names.push_back(n);
        return n != "b";
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // With no properties the callback is not called, so its false has no effect.
    EXPECT_TRUE(CountedRef<PropertyModel>::create()->iterateProperties([](const std::string&) { return false; }));
}

TEST_F(PropertyModelTest, LooksPropertiesUpByName)
{
    EXPECT_EQ(model->getPropertyGen("b").get(), properties[1].get());
    EXPECT_FALSE(model->getPropertyGen("d"));
    EXPECT_EQ(model->getPropertyGen("b")->caption(), "Caption");
    EXPECT_EQ(model->getPropertyGen("b")->info().tooltip, "Tip");
}

TEST_F(PropertyModelTest, ChangesAreAnnouncedWithTheNameAndCopiesReportToTheirModel)
{
    std::vector<std::string> original;
    std::vector<std::string> duplicate;
    connections += model->propertyChangeSignal().connect([&](const std::string& n) { original.push_back(n); });
    properties[1]->set(2);
    EXPECT_EQ(original, (std::vector<std::string>{"b"}));

    CountedRef<PropertyModel> copy = model->dup();
    connections += copy->propertyChangeSignal().connect([&](const std::string& n) { duplicate.push_back(n); });
    auto copiedB = copy->getPropertyGen("b");
    ASSERT_TRUE(copiedB);
    EXPECT_NE(copiedB.get(), properties[1].get());
    // The cast relies on FloatProperty::copy() creating the same type.
    static_cast<FloatProperty*>(copiedB.get())->set(3);
    EXPECT_EQ(duplicate, (std::vector<std::string>{"b"}));
    // Still a single b: a change to the copy must not reach the original model.
    EXPECT_EQ(original, (std::vector<std::string>{"b"}));

    std::vector<std::string> names;
    copy->iterateProperties([&](const std::string& n) {
        names.push_back(n);
        return true;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PropertyModelTest, ADestroyedModelNoLongerListens)
{
    model.reset();
    // The fixture's references keep the properties alive after the model. A listener left behind
    // would be called by the set() below with its model gone.
    for (const auto& prop : properties)
        EXPECT_TRUE(prop->changeSignal().empty());
    properties[0]->set(5); // must not reach the destroyed model
}

TEST_F(PropertyModelTest, AddingANameTwiceIsAnInternalError)
{
    // The statement runs in a child process that is expected to die, so the fixture's own model is
    // not affected.
    EXPECT_DEATH(model->addPropertyGen(CountedRef<FloatProperty>::create("b", 0.0f)), "Double-adding property 'b'");
}

} // namespace
} // namespace quillo
