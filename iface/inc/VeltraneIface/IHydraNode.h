/*
 * Adapts a node with several input and output queues between boost::any queues and typed ones. The
 * erased operator copies every input queue into typed form, runs the component's typed operator,
 * then packs the tuple of output queues into one erased queue per tuple element. Inputs share a
 * single type, while each output queue may have its own.
 */
#pragma once

#include "VeltraneIface/INode.h"

#include <tuple>
#include <utility>

namespace Veltrane {

    class IHydraNodeBase : public INode {
      public:
        virtual ~IHydraNodeBase();
        NodeCategory category() override { return hydraNode; }
        virtual bool operator()(any_queue_vector& inqs, any_queue_vector& outqs) = 0;
    };

    /// Input side of a hydra node: N queues of one type (N = 0: fixed at run time).
    template <typename InputType, size_t N> class IHydraInputV {
      public:
        using input_type = InputType;
        using input_pointer = std::shared_ptr<const InputType>;
        using input_queue = std::deque<input_pointer>;
        using input_queues = std::vector<input_queue>;
        virtual ~IHydraInputV() {}
    };

    /// Output side of a hydra node: one queue per type of the tuple.
    template <typename OutputTuple> class IHydraOutputT;

    // Only std::tuple arguments have a definition, so any other OutputTuple fails to compile. The
    // order of the tuple's types fixes the order of the output queues and of their names.
    template <typename... OutputTypes> class IHydraOutputT<std::tuple<OutputTypes...>> {
      public:
        using output_tuple = std::tuple<OutputTypes...>;
        using output_queues = std::tuple<std::deque<std::shared_ptr<const OutputTypes>>...>;
        virtual ~IHydraOutputT() {}
        static std::vector<std::string> output_type_names() {
            return {type_name<OutputTypes>()...};
        }
    };

    /// Several input queues of one type, output queues by tuple. The engine's input
    /// queues are read, not consumed: the component receives copies.
    template <typename InputType, typename OutputTuple, size_t N>
    class IHydraNodeVT : public IHydraNodeBase,
                         public IHydraInputV<InputType, N>,
                         public IHydraOutputT<OutputTuple> {
      public:
        using typename IHydraInputV<InputType, N>::input_queues;
        using typename IHydraOutputT<OutputTuple>::output_queues;

        virtual ~IHydraNodeVT() {}
        std::string signature() override {
            return type_name<IHydraNodeVT<InputType, OutputTuple, N>>();
        }
        std::vector<std::string> input_types() override { return Node::type_names<InputType>(N); }
        std::vector<std::string> output_types() override {
            return IHydraOutputT<OutputTuple>::output_type_names();
        }

        bool operator()(any_queue_vector& anyinqs, any_queue_vector& anyoutqs) override {
            // The queue count comes from the caller, not from N. Empty queues are kept, so index
            // ind means the same port on both sides.
            input_queues inqs(anyinqs.size());
            for (size_t ind = 0; ind < anyinqs.size(); ++ind) {
                for (const auto& a : anyinqs[ind]) {
                    // Copies the shared pointer, not the data. Items the component pops leave only
                    // its own copy, so the caller decides what to remove from anyinqs.
                    inqs[ind].push_back(Node::unpack<InputType>(a));
                }
            }
            output_queues outqs;
            const bool ok = (*this)(inqs, outqs);
            if (ok) {
                // Packing into a new vector sized by the tuple means anyoutqs is replaced as a
                // whole, dropping whatever it held, and stays untouched when the component returns
                // false. For IFrameMerge the tuple has one type, so the result is one queue.
                any_queue_vector fresh(std::tuple_size<output_queues>::value);
                pack(outqs, fresh,
                     std::make_index_sequence<std::tuple_size<output_queues>::value>{});
                anyoutqs = std::move(fresh);
            }
            return ok;
        }
        virtual bool operator()(input_queues& inqs, output_queues& outqs) = 0;

      private:
        // Expands to one pack_one call per tuple index, from first to last. Access by index rather
        // than by type lets a tuple repeat a type; anyoutqs must already have an entry for every
        // index.
        template <size_t... Is>
        static void pack(output_queues& outqs, any_queue_vector& anyoutqs,
                         std::index_sequence<Is...>) {
            (pack_one(std::get<Is>(outqs), anyoutqs[Is]), ...);
        }
        // Keeps the queue order and stores each element as a shared pointer to const, the exact
        // type Node::unpack asks for.
        template <typename Queue> static void pack_one(Queue& q, any_queue& anyq) {
            for (auto& p : q) {
                anyq.push_back(p);
            }
        }
    };

} // namespace Veltrane
