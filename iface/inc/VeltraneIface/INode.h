#pragma once

#include "VeltraneIface/Dtype.h"
#include "VeltraneIface/Interface.h"

#include <boost/any.hpp>

#include <deque>
#include <string>
#include <vector>

namespace Veltrane {

    using any_vector = std::vector<boost::any>;
    using any_queue = std::deque<boost::any>;
    using any_queue_vector = std::vector<any_queue>;

    /// A node of the host's data-flow graph. Every node is called from one thread at a time.
    class INode : public IComponent<INode> {
      public:
        enum NodeCategory {
            unknown = 0,
            sourceNode = 1,
            sinkNode = 2,
            functionNode = 3,
            queuedoutNode = 4,
            joinNode = 5,
            splitNode = 6,
            faninNode = 7,
            fanoutNode = 8,
            multioutNode = 9,
            hydraNode = 10,
        };

        virtual ~INode();
        virtual NodeCategory category() = 0;
        /// Type-identity name of the node interface.
        virtual std::string signature() = 0;
        virtual int concurrency() { return 1; }
        virtual std::vector<std::string> input_types() { return {}; }
        virtual std::vector<std::string> output_types() { return {}; }
        virtual void reset() {}
    };

    namespace Node {
        /// The typed pointer held by a type-erased value; throws boost::bad_any_cast
        /// when the value is empty or holds anything but a std::shared_ptr<const T>.
        template <typename T> const std::shared_ptr<const T>& unpack(const boost::any& value) {
            return boost::any_cast<const std::shared_ptr<const T>&>(value);
        }

        template <typename T> std::vector<std::string> type_names(size_t count) {
            return std::vector<std::string>(count, type_name<T>());
        }
    } // namespace Node

} // namespace Veltrane
