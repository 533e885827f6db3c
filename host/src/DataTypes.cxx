/*
 * Answers questions about values whose C++ type the host does not know, through a fixed table with
 * one row of function pointers for each supported data interface. The template helpers are
 * instantiated for each row and hide its concrete type. The public calls find a row by type name,
 * for ports, or by the type held in the boost::any, for values, and then call through it. What
 * matches no row gives an ordinary result (false, an empty value or no ident) and not an error.
 */
#include "VeltraneHost/DataTypes.h"

#include "VeltraneIface/IBlobSet.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IDepo.h"
#include "VeltraneIface/IDepoSet.h"
#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/ITensor.h"
#include "VeltraneIface/ITensorSet.h"

#include <array>

namespace Veltrane::Host {

    namespace {
        /// What the host knows of one data interface.
        struct DataType {
            std::string name;
            // Compared with boost::any::type(), so the match is exact: a std::shared_ptr to a
            // non-const T is not recognised.
            const std::type_info& held;
            bool (*is_null)(const boost::any&);
            std::optional<long> (*ident)(const boost::any&);
            boost::any (*null)();
        };

        template <typename T> const std::shared_ptr<const T>* held(const boost::any& value) {
            return boost::any_cast<std::shared_ptr<const T>>(&value);
        }

        // A value of another type makes held() return null and the result false, so it is not
        // taken for an end of stream.
        template <typename T> bool null_of(const boost::any& value) {
            const auto* ptr = held<T>(value);
            return ptr && !*ptr;
        }

        template <typename T> std::optional<long> ident_with(const boost::any& value) {
            const auto* ptr = held<T>(value);
            if (!ptr || !*ptr) return std::nullopt;
            return long((*ptr)->ident());
        }

        std::optional<long> no_ident(const boost::any&) { return std::nullopt; }

        template <typename T> boost::any null_value() { return std::shared_ptr<const T>(); }

        template <typename T, bool has_ident> DataType data_type() {
            std::optional<long> (*ident)(const boost::any&) = &no_ident;
            // Naming ident_with<T> only in this branch means that a T registered with false need
            // not have ident() at all.
            if constexpr (has_ident) ident = &ident_with<T>;
            return DataType{type_name<T>(), typeid(std::shared_ptr<const T>), &null_of<T>, ident,
                            &null_value<T>};
        }

        const std::array<DataType, 6>& data_types() {
            static const std::array<DataType, 6> types{
                data_type<IFrame, true>(),   data_type<ITensorSet, true>(),
                data_type<ICluster, true>(), data_type<IBlobSet, true>(),
                data_type<IDepoSet, true>(), data_type<ITensor, false>(),
            };
            return types;
        }

        const DataType* find(const boost::any& value) {
            for (const auto& one : data_types()) {
                if (value.type() == one.held) return &one;
            }
            return nullptr;
        }
    } // namespace

    bool known_data_type(const std::string& type_name) {
        for (const auto& one : data_types()) {
            if (one.name == type_name) return true;
        }
        return false;
    }

    // An empty boost::any matches no row and is therefore not an end of stream.
    bool is_end_of_stream(const boost::any& value) {
        const DataType* type = find(value);
        return type && type->is_null(value);
    }

    boost::any end_of_stream(const std::string& type_name) {
        for (const auto& one : data_types()) {
            if (one.name == type_name) return one.null();
        }
        return {};
    }

    std::optional<long> ident_of(const boost::any& value) {
        const DataType* type = find(value);
        return type ? type->ident(value) : std::nullopt;
    }

} // namespace Veltrane::Host
