#pragma once

#include <Eigen/Core>

#include <complex>

namespace Veltrane::Array {

    /// Dense two-dimensional arrays, column-major (Eigen's default).
    using array_xxf = Eigen::ArrayXXf;
    using array_xxd = Eigen::ArrayXXd;
    using array_xxi = Eigen::ArrayXXi;
    using array_xxs = Eigen::Array<short, Eigen::Dynamic, Eigen::Dynamic>;
    using array_xxc = Eigen::ArrayXXcf;
    using array_xf = Eigen::ArrayXf;
    using array_xc = Eigen::ArrayXcf;

} // namespace Veltrane::Array
