#pragma once

#include "VeltraneIface/INode.h"

namespace Veltrane {

    class ISourceNodeBase : public INode {
      public:
        virtual ~ISourceNodeBase();
        NodeCategory category() override { return sourceNode; }
        /// The next value of the stream; false when the source has nothing more to give.
        virtual bool operator()(boost::any& out) = 0;
    };

    /// No input, one output. Each call that returns true makes one value; a null value ends
    /// the stream, after which the host calls the source no more. A source that returns false
    /// before it made its end of stream has its stream ended by the host.
    template <typename OutputType> class ISourceNode : public ISourceNodeBase {
      public:
        using output_type = OutputType;
        using output_pointer = std::shared_ptr<const OutputType>;

        virtual ~ISourceNode() {}
        std::string signature() override { return type_name<ISourceNode<OutputType>>(); }
        std::vector<std::string> output_types() override { return {type_name<OutputType>()}; }

        bool operator()(boost::any& anyout) override {
            output_pointer out;
            const bool ok = (*this)(out);
            if (ok) {
                anyout = out;
            }
            return ok;
        }
        virtual bool operator()(output_pointer& out) = 0;
    };

} // namespace Veltrane
