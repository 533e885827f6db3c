// Registries and factories over classes registered in this executable.
#include "LogCapture.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneUtil/NamedFactory.h"

#include <gtest/gtest.h>

using namespace Veltrane;

namespace {
    // Implements two interfaces, so that one object can be reached through two registries.
    struct Widget : public IConfigurable, public INamed {
        std::string m_name;
        void configure(const Configuration&) override {}
        void set_name(const std::string& name) override { m_name = name; }
        std::string get_name() const override { return m_name; }
    };
    // An interface that Widget does not implement, used to provoke a failed cast.
    struct IUnrelated : public IComponent<IUnrelated> {};
} // namespace

// Defines hello_Widget_me and make_Widget_factory, which the tests below use directly. The first
// holds 2, matching the two interfaces listed here.
VELTRANE_FACTORY(Widget, Widget, Veltrane::INamed, Veltrane::IConfigurable)

TEST(NamedFactory, HelloRecordsNamesMakerIsUniqueAndAssociatesAll) {
    EXPECT_EQ(hello_Widget_me, 2u);
    EXPECT_EQ(Factory::registry<INamed>().known_types().count("Widget"), 1u);
    EXPECT_EQ(Factory::registry<IConfigurable>().known_types().count("Widget"), 1u);
    // The type name is known from start-up, but the factory is tied to the registry only when
    // make_Widget_factory runs. This test must therefore come before any other in the process that
    // calls it.
    EXPECT_FALSE(Factory::registry<INamed>().is_associated("Widget"));

    // One call registers the factory with both interfaces, and a second call returns the same
    // object.
    void* one = make_Widget_factory();
    void* two = make_Widget_factory();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, two);
    EXPECT_EQ(Factory::registry<INamed>().lookup_factory("Widget"), one);
    EXPECT_EQ(Factory::registry<IConfigurable>().lookup_factory("Widget"), one);
    EXPECT_EQ(static_cast<INamedFactory*>(one)->classname(), "");
}

TEST(NamedFactory, InstancesAreCachedByName) {
    auto* factory = static_cast<INamedFactory*>(make_Widget_factory());
    EXPECT_EQ(factory->create("a"), factory->create("a"));
    EXPECT_NE(factory->create("a"), factory->create("b"));
    // Leaving out the name is the same as asking for the empty name.
    EXPECT_EQ(factory->create(), factory->create(""));
    // Looking for an instance does not create it.
    EXPECT_EQ(factory->find("never"), nullptr);

    // This lookup creates "w1"; the next one passes false for creation and relies on it being
    // there.
    auto named = Factory::lookup<INamed>("Widget", "w1");
    auto cfgable = Factory::lookup<IConfigurable>("Widget", "w1", false);
    // The two pointers have different interface types, so both are cast to their common base
    // before they are compared.
    EXPECT_EQ(std::dynamic_pointer_cast<Interface>(named),
              std::dynamic_pointer_cast<Interface>(cfgable));
    EXPECT_EQ(Factory::lookup_tn<INamed>("Widget:w1"), named);
    EXPECT_EQ(Factory::find_tn<INamed>("Widget:w1"), named);
}

TEST(NamedFactory, FailuresLogAndThrowTheirMessages) {
    // Registers the factory here too, so that the test does not depend on an earlier one having
    // done so.
    make_Widget_factory();
    Testing::LogCapture logs;
    auto& reg = Factory::registry<INamed>();

    // An empty class name is logged and gives null; at this level nothing is thrown.
    EXPECT_EQ(reg.lookup_factory(""), nullptr);
    EXPECT_TRUE(logs.contains("no class name given for type \"Veltrane::INamed\""));

    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // In these calls the first flag allows creation and the second allows a null result. With the
    // second false, each failure has to throw.
    const std::vector<Case> cases{
        {[&] { reg.instance("Widget", "x", false, false); },
         "NamedFactory: Failed to find instance \"x\" of class \"Widget\""},
        {[&] { reg.instance("NoSuchClass", "y", true, false); },
         "No factory for class NoSuchClass"},
        {[] { Factory::lookup_tn<INamed>("", true, false); }, "Empty type:name string"},
        {[] { Factory::find<INamed>("Widget", "z"); },
         "NamedFactory: Failed to find instance \"z\" of class \"Widget\""},
    };
    for (const auto& one : cases) {
        try {
            one.call();
            // ADD_FAILURE records the miss and lets the loop go on to the remaining cases, where
            // FAIL would leave the test.
            ADD_FAILURE() << "no throw for " << one.message;
        }
        catch (const FactoryException& err) {
            EXPECT_EQ(error_message(err), one.message);
        }
    }
    EXPECT_TRUE(logs.contains("no plugin for \"NoSuchClass\""));
    EXPECT_TRUE(logs.contains("no factory for class \"NoSuchClass\" (instance \"y\")"));

    // A cast to an interface the class does not provide.
    Factory::associate<IUnrelated>("Widget", static_cast<INamedFactory*>(make_Widget_factory()));
    try {
        Factory::lookup<IUnrelated>("Widget", "w1");
        FAIL();
    }
    catch (const FactoryException& err) {
        // The message ends with a C++ type name that depends on the compiler, so only its
        // beginning is compared. Searching backwards from position 0 can match at the very start
        // and nowhere else.
        EXPECT_EQ(error_message(err).rfind(
                      "NamedFactory: Failed to cast instance: w1 of class Widget c++ type: ", 0),
                  0u);
    }
    // With nullok nothing throws.
    EXPECT_EQ(reg.instance("NoSuchClass", "y", true, true), nullptr);
    EXPECT_EQ(Factory::lookup<IUnrelated>("Widget", "w1", true, true), nullptr);
    EXPECT_EQ(Factory::lookup_tn<INamed>("", true, true), nullptr);
}

TEST(Logging, SharedAndOwnPatterns) {
    Testing::LogCapture logs;
    auto own = Log::logger("test/own", false);
    own->set_pattern("OWN %v");
    auto shared = Log::logger("test/shared", true);
    // Asking again by the same name returns the existing logger with its pattern.
    EXPECT_EQ(Log::logger("test/own"), own);
    own->warn("one");
    shared->warn("two");
    EXPECT_TRUE(logs.contains("OWN one\n"));
    EXPECT_FALSE(logs.contains("OWN two"));
    EXPECT_TRUE(logs.contains("two\n"));
}

TEST(PluginManager, MissingPluginRaisesNamingIt) {
    try {
        PluginManager::instance().add("NoSuchPluginAnywhere");
        FAIL();
    }
    catch (const RuntimeError& err) {
        EXPECT_NE(error_message(err).find("failed to load plugin \"NoSuchPluginAnywhere\""),
                  std::string::npos);
    }
    // A failed load leaves no entry behind, so a later query gives null.
    EXPECT_EQ(PluginManager::instance().get("NoSuchPluginAnywhere"), nullptr);
    EXPECT_EQ(PluginManager::instance().find("no_such_symbol_at_all"), nullptr);
}
