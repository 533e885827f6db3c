/*
 * Adapts a consuming node to the host's boost::any values: the erased operator unpacks the input
 * and returns the typed operator's result unchanged.
 */
#pragma once

#include "VeltraneIface/INode.h"

namespace Veltrane {

    class ISinkNodeBase : public INode {
      public:
        virtual ~ISinkNodeBase();
        NodeCategory category() override { return sinkNode; }
        virtual bool operator()(const boost::any& in) = 0;
    };

    /// One input, no output.
    template <typename InputType> class ISinkNode : public ISinkNodeBase {
      public:
        using input_type = InputType;
        using input_pointer = std::shared_ptr<const InputType>;

        virtual ~ISinkNode() {}
        std::string signature() override { return type_name<ISinkNode<InputType>>(); }
        std::vector<std::string> input_types() override { return {type_name<InputType>()}; }

        bool operator()(const boost::any& anyin) override {
            const auto& in = Node::unpack<InputType>(anyin);
            // An input_pointer would also convert to boost::any, but the exact match wins, so this
            // reaches the component's typed operator instead of calling itself.
            return (*this)(in);
        }
        virtual bool operator()(const input_pointer& in) = 0;
    };

} // namespace Veltrane
