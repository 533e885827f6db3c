// A host's view: the plug-in is loaded by name (this program does not link it) and its
// components are reached only through the registries and the type-erased adaptors.
#include "VeltraneIface/INamed.h"
#include "VeltraneIface/ITensorPacker.h"
#include "VeltraneIface/ITensorSetFanin.h"
#include "VeltraneIface/ITensorSetUnpacker.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Veltrane;

namespace {

    // The host's own tensor: metadata only.
    struct HostTensor : ITensor {
        Configuration md;
        // The tag is what the tests follow through the chain. All host tensors share the type "t",
        // which the unpacker's configuration pairs with each tag.
        explicit HostTensor(const std::string& tag) { md["tag"] = tag, md["type"] = "t"; }
        const std::type_info& element_type() const override { return typeid(void); }
        size_t element_size() const override { return 0; }
        shape_t shape() const override { return {}; }
        const std::byte* data() const override { return nullptr; }
        size_t size() const override { return 0; }
        Configuration metadata() const override { return md; }
    };

    struct Loaded : ::testing::Test {
        // Runs once, before the first test of the suite, so the class names are registered before
        // any lookup.
        static void SetUpTestSuite() { PluginManager::instance().add("VeltraneAux"); }
    };

    // Makes and configures a component: the JSON text is laid over the class's own defaults and
    // applied through IConfigurable. The lookup has to come first because it creates the instance,
    // which find then fetches under IFace by the same two names. The result is a plain INode, so
    // callers have to go through the adaptors.
    template <typename IFace>
    std::shared_ptr<INode> node(const std::string& cls, const std::string& inst,
                                const std::string& cfgtext) {
        Configuration changes;
        std::istringstream(cfgtext) >> changes;
        auto cfgable = Factory::lookup<IConfigurable>(cls, inst);
        cfgable->configure(update(cfgable->default_configuration(), changes));
        return Factory::find<IFace>(cls, inst);
    }

    // The conversion to ITensor::pointer matters: any_cast matches the stored type exactly and
    // would refuse a shared_ptr to HostTensor.
    boost::any tensor(const std::string& tag) {
        return ITensor::pointer(std::make_shared<HostTensor>(tag));
    }

} // namespace

// The is_associated checks depend on order: they hold only while nothing in this process has
// looked up these classes, so this test has to run before the ones that build components.
TEST_F(Loaded, ClassNamesAreKnownToEachInterfaceRegistry) {
    // RTLD_DEFAULT searches the global symbol scope. As the program does not link the plug-in, the
    // symbol can be found only once the plug-in is loaded with its symbols visible there.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "make_TensorPacker_factory"), nullptr);
    const std::vector<std::pair<std::set<std::string>, std::vector<std::string>>> cases{
        {Factory::registry<ITensorPacker>().known_types(), {"TensorPacker"}},
        {Factory::registry<ITensorSetFanin>().known_types(), {"TensorSetFanin"}},
        {Factory::registry<ITensorSetUnpacker>().known_types(), {"TensorSetUnpacker"}},
        {Factory::registry<INamed>().known_types(), {"TensorSetFanin"}},
        {Factory::registry<IConfigurable>().known_types(),
         {"TensorPacker", "TensorSetFanin", "TensorSetUnpacker"}},
    };
    // Only membership is checked, so further classes may be registered for an interface without
    // failing the test.
    for (const auto& [known, want] : cases) {
        for (const auto& cls : want)
            EXPECT_EQ(known.count(cls), 1u) << cls;
    }
    // Loading records names only: no factory is made until a lookup asks for one.
    EXPECT_FALSE(Factory::registry<ITensorPacker>().is_associated("TensorPacker"));
    EXPECT_FALSE(Factory::registry<IConfigurable>().is_associated("TensorSetFanin"));
    EXPECT_FALSE(Factory::registry<ITensorSetUnpacker>().is_associated("TensorSetUnpacker"));
    const auto& cat = Factory::catalog();
    ASSERT_EQ(cat.count("TensorSetFanin"), 1u);
    // Vectors compare element by element, so the order of the interface names is fixed here as
    // well.
    EXPECT_EQ(cat.at("TensorSetFanin").interfaces,
              (std::vector<std::string>{"Veltrane::INamed", "Veltrane::IConfigurable",
                                        "Veltrane::ITensorSetFanin"}));
}

TEST_F(Loaded, PackFanInAndUnpackThroughAdaptors) {
    auto packer = node<ITensorPacker>("TensorPacker", "host", R"({"multiplicity": 2})");
    auto fanin = node<ITensorSetFanin>("TensorSetFanin", "host",
                                       R"({"multiplicity": 2, "tensor_order": [0, 1]})");
    // The tags are asked for in the reverse of their packing order, so getting b and then a shows
    // that the output ports follow the configuration.
    auto unpacker = node<ITensorSetUnpacker>("TensorSetUnpacker", "host",
                                             R"({"tags": ["b", "a"], "types": ["t", "t"]})");
    ASSERT_EQ(packer->category(), INode::faninNode);
    ASSERT_EQ(unpacker->category(), INode::fanoutNode);
    EXPECT_EQ(packer->input_types().size(), 2u);
    EXPECT_EQ(unpacker->output_types().size(), 2u);

    // A cast to a reference throws std::bad_cast when the component lacks the adaptor base, so no
    // null check is needed.
    auto& pack = dynamic_cast<IFaninNodeBase&>(*packer);
    auto& merge = dynamic_cast<IFaninNodeBase&>(*fanin);
    auto& unpack = dynamic_cast<IFanoutNodeBase&>(*unpacker);

    boost::any set1, set2, merged;
    ASSERT_TRUE(pack(any_vector{tensor("a"), tensor("b")}, set1));
    ASSERT_TRUE(pack(any_vector{tensor("c"), tensor("d")}, set2));
    // Tensors a and b arrive in the first set, c and d in the second. The unpacker names only a
    // and b, so the other two must not add outputs.
    ASSERT_TRUE(merge(any_vector{set1, set2}, merged));
    any_vector outs;
    ASSERT_TRUE(unpack(merged, outs));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(boost::any_cast<ITensor::pointer>(outs[0])->metadata()["tag"].asString(), "b");
    EXPECT_EQ(boost::any_cast<ITensor::pointer>(outs[1])->metadata()["tag"].asString(), "a");

    // A value of the wrong type never reaches the component.
    EXPECT_THROW(pack(any_vector{tensor("a"), set1}, set2), boost::bad_any_cast);
    EXPECT_THROW(unpack(tensor("a"), outs), boost::bad_any_cast);
}

TEST_F(Loaded, UnknownClassAndInstanceNames) {
    EXPECT_THROW(Factory::lookup<ITensorPacker>("NoSuchComponent", ""), FactoryException);
    try {
        // The class is known but no instance has this name. Unlike lookup, find does not create
        // one; it throws, and the catch block is there to compare the message too.
        Factory::find<ITensorPacker>("TensorPacker", "never-made");
        FAIL();
    }
    catch (const FactoryException& err) {
        EXPECT_EQ(error_message(err),
                  "NamedFactory: Failed to find instance \"never-made\" of class \"TensorPacker\"");
    }
}
