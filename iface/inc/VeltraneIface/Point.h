#pragma once

#include <cmath>
#include <ostream>
#include <utility>

namespace Veltrane {

    /// A three-vector of double (x, y, z): a position or a displacement.
    class Point {
      public:
        constexpr Point() = default;
        constexpr Point(double x, double y, double z) : m_v{x, y, z} {}

        constexpr double x() const { return m_v[0]; }
        constexpr double y() const { return m_v[1]; }
        constexpr double z() const { return m_v[2]; }
        void set(double x, double y, double z) {
            m_v[0] = x;
            m_v[1] = y;
            m_v[2] = z;
        }
        /// Component i (0, 1, 2); i is not checked.
        constexpr double operator[](int i) const { return m_v[i]; }
        double& operator[](int i) { return m_v[i]; }

        constexpr double dot(const Point& o) const {
            return m_v[0] * o.m_v[0] + m_v[1] * o.m_v[1] + m_v[2] * o.m_v[2];
        }
        constexpr Point cross(const Point& o) const {
            return Point(m_v[1] * o.m_v[2] - m_v[2] * o.m_v[1],
                         m_v[2] * o.m_v[0] - m_v[0] * o.m_v[2],
                         m_v[0] * o.m_v[1] - m_v[1] * o.m_v[0]);
        }
        double magnitude() const { return std::sqrt(dot(*this)); }
        /// The unit vector along this one; the zero vector stays zero.
        Point norm() const {
            const double mag = magnitude();
            return mag > 0 ? Point(m_v[0] / mag, m_v[1] / mag, m_v[2] / mag) : Point();
        }

        Point& operator+=(const Point& o) {
            for (int i = 0; i < 3; ++i)
                m_v[i] += o.m_v[i];
            return *this;
        }
        Point& operator-=(const Point& o) {
            for (int i = 0; i < 3; ++i)
                m_v[i] -= o.m_v[i];
            return *this;
        }
        Point& operator*=(double s) {
            for (int i = 0; i < 3; ++i)
                m_v[i] *= s;
            return *this;
        }
        Point& operator/=(double s) {
            for (int i = 0; i < 3; ++i)
                m_v[i] /= s;
            return *this;
        }

        friend constexpr Point operator+(const Point& a, const Point& b) {
            return Point(a.m_v[0] + b.m_v[0], a.m_v[1] + b.m_v[1], a.m_v[2] + b.m_v[2]);
        }
        friend constexpr Point operator-(const Point& a, const Point& b) {
            return Point(a.m_v[0] - b.m_v[0], a.m_v[1] - b.m_v[1], a.m_v[2] - b.m_v[2]);
        }
        friend constexpr Point operator-(const Point& a) {
            return Point(-a.m_v[0], -a.m_v[1], -a.m_v[2]);
        }
        friend constexpr Point operator*(const Point& a, double s) {
            return Point(a.m_v[0] * s, a.m_v[1] * s, a.m_v[2] * s);
        }
        friend constexpr Point operator*(double s, const Point& a) { return a * s; }
        friend constexpr Point operator/(const Point& a, double s) {
            return Point(a.m_v[0] / s, a.m_v[1] / s, a.m_v[2] / s);
        }
        /// Exact component-wise equality.
        friend constexpr bool operator==(const Point& a, const Point& b) {
            return a.m_v[0] == b.m_v[0] && a.m_v[1] == b.m_v[1] && a.m_v[2] == b.m_v[2];
        }
        friend constexpr bool operator!=(const Point& a, const Point& b) { return !(a == b); }
        friend std::ostream& operator<<(std::ostream& os, const Point& p) {
            return os << "(" << p.x() << " " << p.y() << " " << p.z() << ")";
        }

      private:
        double m_v[3]{0, 0, 0};
    };

    /// A displacement; the same type as a position.
    using Vector = Point;

    /// A directed segment between two points: `first` is the tail, `second` the head.
    using Ray = std::pair<Point, Point>;

    /// The vector from a ray's tail to its head.
    inline Vector ray_vector(const Ray& ray) { return ray.second - ray.first; }
    /// The unit vector from a ray's tail to its head.
    inline Vector ray_unit(const Ray& ray) { return ray_vector(ray).norm(); }
    /// The length of a ray.
    inline double ray_length(const Ray& ray) { return ray_vector(ray).magnitude(); }

} // namespace Veltrane
