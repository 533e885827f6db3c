/*
 * Carries a value and its error through arithmetic as one object. The compound operators hold the
 * sum and difference rules, and the binary forms apply them to a by-value copy of the left
 * operand, so neither operand changes. No correlation is tracked, so x - x keeps a nonzero
 * uncertainty if x has one.
 */
#pragma once

#include <cmath>
#include <ostream>

namespace Veltrane {

    /// A measured value with its uncertainty. Sums and differences add the uncertainties
    /// in quadrature (uncorrelated errors); scaling scales both.
    template <typename T> class Measurement {
      public:
        using value_type = T;

        constexpr Measurement() = default;
        // Not explicit, so a plain T converts to a measurement with zero uncertainty.
        constexpr Measurement(T value, T uncertainty = T(0))
            : m_value(value), m_uncertainty(uncertainty) {}

        constexpr T value() const { return m_value; }
        constexpr T uncertainty() const { return m_uncertainty; }

        Measurement& operator+=(const Measurement& o) {
            m_value += o.m_value;
            // Uncertainties 3 and 4 combine to 5, not 7.
            m_uncertainty = std::hypot(m_uncertainty, o.m_uncertainty);
            return *this;
        }
        Measurement& operator-=(const Measurement& o) {
            m_value -= o.m_value;
            // Errors grow under subtraction too: (10 +/- 3) - (4 +/- 4) is 6 +/- 5.
            m_uncertainty = std::hypot(m_uncertainty, o.m_uncertainty);
            return *this;
        }
        friend Measurement operator+(Measurement a, const Measurement& b) { return a += b; }
        friend Measurement operator-(Measurement a, const Measurement& b) { return a -= b; }
        friend constexpr Measurement operator*(const Measurement& a, T s) {
            // The factor's sign reaches only the value: 2 +/- 1 times -3 is -6 +/- 3.
            return Measurement(a.m_value * s, a.m_uncertainty * (s < 0 ? -s : s));
        }
        friend constexpr Measurement operator*(T s, const Measurement& a) { return a * s; }
        friend constexpr bool operator==(const Measurement& a, const Measurement& b) {
            return a.m_value == b.m_value && a.m_uncertainty == b.m_uncertainty;
        }
        friend constexpr bool operator!=(const Measurement& a, const Measurement& b) {
            return !(a == b);
        }
        friend std::ostream& operator<<(std::ostream& os, const Measurement& m) {
            return os << m.m_value << " +/- " << m.m_uncertainty;
        }

      private:
        T m_value{0};
        T m_uncertainty{0};
    };

} // namespace Veltrane
