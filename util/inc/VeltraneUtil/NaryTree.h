#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Veltrane::NaryTree {

    namespace detail {
        template <typename V, typename Node, typename = void>
        struct has_on_construct : std::false_type {};
        template <typename V, typename Node>
        struct has_on_construct<
            V, Node, std::void_t<decltype(std::declval<V&>().on_construct(std::declval<Node*>()))>>
            : std::true_type {};

        template <typename V, typename Node, typename = void>
        struct has_on_insert : std::false_type {};
        template <typename V, typename Node>
        struct has_on_insert<
            V, Node, std::void_t<decltype(std::declval<V&>().on_insert(std::declval<Node*>()))>>
            : std::true_type {};
    } // namespace detail

    /// A node of an ordered tree holding a value of type V. A node owns its children, which
    /// keep their insertion order. Values are told about the tree when they care: a V with
    /// `on_construct(Node*)` learns its node when the node is made, and a V with
    /// `on_insert(Node* child)` hears of every child inserted under its node. Walking and
    /// destruction are iterative, so a tree may be arbitrarily deep.
    template <typename V> class Node {
      public:
        using value_type = V;
        using owned_ptr = std::unique_ptr<Node>;
        using children_type = std::vector<owned_ptr>;

        Node() { constructed(); }
        explicit Node(const V& value) : m_value(value) { constructed(); }
        explicit Node(V&& value) : m_value(std::move(value)) { constructed(); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        ~Node() {
            // Tear the subtree down from a flat list instead of recursing into children.
            std::vector<owned_ptr> doomed = std::move(m_children);
            while (!doomed.empty()) {
                owned_ptr one = std::move(doomed.back());
                doomed.pop_back();
                for (auto& kid : one->m_children)
                    doomed.push_back(std::move(kid));
                one->m_children.clear();
            }
        }

        V& value() { return m_value; }
        const V& value() const { return m_value; }

        /// The parent, or null for a root.
        Node* parent() const { return m_parent; }
        /// The children in insertion order.
        const children_type& children() const { return m_children; }
        size_t nchildren() const { return m_children.size(); }
        /// The first child, or null.
        Node* first() const { return m_children.empty() ? nullptr : m_children.front().get(); }
        /// The next child of this node's parent, or null.
        Node* next() const {
            if (!m_parent || m_sibling + 1 >= m_parent->m_children.size()) return nullptr;
            return m_parent->m_children[m_sibling + 1].get();
        }

        /// Make the node the last child of this one; returns it. std::runtime_error on a
        /// null node.
        Node* insert(owned_ptr node) {
            if (!node) throw std::runtime_error("NaryTree::Node insert on null child node");
            Node* child = node.get();
            child->m_parent = this;
            child->m_sibling = m_children.size();
            m_children.push_back(std::move(node));
            if constexpr (detail::has_on_insert<V, Node>::value) {
                m_value.on_insert(child);
            }
            return child;
        }
        /// Make a new last child holding the value; returns it.
        Node* insert(V value) { return insert(std::make_unique<Node>(std::move(value))); }

        /// Forward iterator over a subtree in depth-first pre-order: a node before its
        /// children, children in order.
        template <typename N> class basic_iterator {
          public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = N;
            using difference_type = std::ptrdiff_t;
            using pointer = N*;
            using reference = N&;

            basic_iterator() = default;
            basic_iterator(N* node, const Node* top) : m_node(node), m_top(top) {}

            reference operator*() const { return *m_node; }
            pointer operator->() const { return m_node; }
            basic_iterator& operator++() {
                if (Node* kid = m_node->first()) {
                    m_node = kid;
                    return *this;
                }
                // Climb until a node below the top has a next sibling.
                const Node* at = m_node;
                while (at != m_top) {
                    if (Node* sib = at->next()) {
                        m_node = sib;
                        return *this;
                    }
                    at = at->m_parent;
                }
                m_node = nullptr;
                return *this;
            }
            basic_iterator operator++(int) {
                basic_iterator ret = *this;
                ++*this;
                return ret;
            }
            friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
                return a.m_node == b.m_node;
            }
            friend bool operator!=(const basic_iterator& a, const basic_iterator& b) {
                return a.m_node != b.m_node;
            }

          private:
            N* m_node{nullptr};
            const Node* m_top{nullptr};
        };
        using iterator = basic_iterator<Node>;
        using const_iterator = basic_iterator<const Node>;

        template <typename It> struct range {
            It b, e;
            It begin() const { return b; }
            It end() const { return e; }
        };

        /// The subtree of this node (this node first) in depth-first pre-order.
        range<iterator> depth() { return {iterator(this, this), iterator()}; }
        range<const_iterator> depth() const {
            return {const_iterator(this, this), const_iterator()};
        }

      private:
        void constructed() {
            if constexpr (detail::has_on_construct<V, Node>::value) {
                m_value.on_construct(this);
            }
        }

        V m_value{};
        Node* m_parent{nullptr};
        size_t m_sibling{0};
        children_type m_children;
    };

} // namespace Veltrane::NaryTree
