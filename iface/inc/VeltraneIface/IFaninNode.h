/*
 * Adapts a many-input node between the host's boost::any values and typed shared pointers. A call
 * enters through the erased operator, which unpacks the inputs in order, runs the component's
 * typed operator and wraps its single result.
 */
#pragma once

#include "VeltraneIface/INode.h"

namespace Veltrane {

    class IFaninNodeBase : public INode {
      public:
        virtual ~IFaninNodeBase();
        NodeCategory category() override { return faninNode; }
        virtual bool operator()(const any_vector& in, boost::any& out) = 0;
    };

    /// N inputs (N = 0: a count fixed at run time by the component), one output.
    template <typename InputType, typename OutputType, size_t N>
    class IFaninNode : public IFaninNodeBase {
      public:
        using input_type = InputType;
        using output_type = OutputType;
        using input_pointer = std::shared_ptr<const InputType>;
        using output_pointer = std::shared_ptr<const OutputType>;
        using input_vector = std::vector<input_pointer>;

        virtual ~IFaninNode() {}
        std::string signature() override {
            return type_name<IFaninNode<InputType, OutputType, N>>();
        }
        // With N = 0, as in IClusterFanin, this list is empty unless the component overrides it
        // with its run-time count.
        std::vector<std::string> input_types() override { return Node::type_names<InputType>(N); }
        std::vector<std::string> output_types() override { return {type_name<OutputType>()}; }

        bool operator()(const any_vector& anyin, boost::any& anyout) override {
            input_vector in;
            in.reserve(anyin.size());
            for (const auto& a : anyin) {
                // A null pointer of the right type reaches the component as null, while an empty
                // or differently typed value throws before the component runs.
                in.push_back(Node::unpack<InputType>(a));
            }
            output_pointer out;
            const bool ok = (*this)(in, out);
            if (ok) {
                anyout = out;
            }
            return ok;
        }
        virtual bool operator()(const input_vector& in, output_pointer& out) = 0;
    };

} // namespace Veltrane
