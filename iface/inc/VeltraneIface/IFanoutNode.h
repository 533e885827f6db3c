/*
 * Adapts a one-input, many-output node between boost::any values and typed shared pointers. The
 * erased operator unpacks the input, lets the typed operator fill a vector, then packs that vector
 * to match the declared output ports.
 */
#pragma once

#include "VeltraneIface/INode.h"

#include <stdexcept>

namespace Veltrane {

    class IFanoutNodeBase : public INode {
      public:
        virtual ~IFanoutNodeBase();
        NodeCategory category() override { return fanoutNode; }
        virtual bool operator()(const boost::any& in, any_vector& out) = 0;
    };

    /// One input, N outputs (N = 0: a count fixed at run time by the component).
    template <typename InputType, typename OutputType, size_t N>
    class IFanoutNode : public IFanoutNodeBase {
      public:
        using input_type = InputType;
        using output_type = OutputType;
        using input_pointer = std::shared_ptr<const InputType>;
        using output_pointer = std::shared_ptr<const OutputType>;
        using output_vector = std::vector<output_pointer>;

        virtual ~IFanoutNode() {}
        std::string signature() override {
            return type_name<IFanoutNode<InputType, OutputType, N>>();
        }
        std::vector<std::string> input_types() override { return {type_name<InputType>()}; }
        // For N = 0 this is empty, and the erased operator would then pass on no outputs, so a
        // component with a run-time count has to override it.
        std::vector<std::string> output_types() override { return Node::type_names<OutputType>(N); }

        /// Copies exactly as many outputs as output_types() names.
        bool operator()(const boost::any& anyin, any_vector& anyout) override {
            const auto& in = Node::unpack<InputType>(anyin);
            output_vector out;
            const bool ok = (*this)(in, out);
            if (ok) {
                // The call is virtual, so an override's port count is used. With two ports, three
                // outputs lose the last one, and a single output throws while anyout still holds
                // its old contents.
                const size_t nout = output_types().size();
                if (out.size() < nout) {
                    throw std::length_error("fan-out node produced fewer outputs than its ports");
                }
                anyout.resize(nout);
                for (size_t ind = 0; ind < nout; ++ind) {
                    anyout[ind] = out[ind];
                }
            }
            return ok;
        }
        virtual bool operator()(const input_pointer& in, output_vector& out) = 0;
    };

} // namespace Veltrane
