/*
 * Adapts a one-to-one node between boost::any values and typed shared pointers: the erased
 * operator unpacks, calls the component's typed operator and wraps the result.
 */
#pragma once

#include "VeltraneIface/INode.h"

namespace Veltrane {

    class IFunctionNodeBase : public INode {
      public:
        virtual ~IFunctionNodeBase();
        NodeCategory category() override { return functionNode; }
        virtual bool operator()(const boost::any& in, boost::any& out) = 0;
    };

    /// One input, one output. The output is stored only when the typed operator returns true.
    template <typename InputType, typename OutputType>
    class IFunctionNode : public IFunctionNodeBase {
      public:
        using input_type = InputType;
        using output_type = OutputType;
        using input_pointer = std::shared_ptr<const InputType>;
        using output_pointer = std::shared_ptr<const OutputType>;

        virtual ~IFunctionNode() {}
        std::string signature() override {
            return type_name<IFunctionNode<InputType, OutputType>>();
        }
        std::vector<std::string> input_types() override { return {type_name<InputType>()}; }
        std::vector<std::string> output_types() override { return {type_name<OutputType>()}; }

        bool operator()(const boost::any& anyin, boost::any& anyout) override {
            // Refers to the pointer held inside anyin without copying it, so anyin must stay
            // unchanged during the call.
            const auto& in = Node::unpack<InputType>(anyin);
            output_pointer out;
            // Picks the typed overload, because an output_pointer cannot bind to boost::any&; the
            // call therefore does not recurse.
            const bool ok = (*this)(in, out);
            if (ok) {
                // Even a null out makes anyout non-empty: it then holds a typed null pointer,
                // which a later unpack accepts.
                anyout = out;
            }
            return ok;
        }
        virtual bool operator()(const input_pointer& in, output_pointer& out) = 0;
    };

} // namespace Veltrane
