// Writes (stored, or deflated with --deflate [LEVEL]) the tensor file that test_numpy_load.py
// checks with numpy: set 3 holds one (2, 3) tensor of each element type whose element i is built
// from i as the script expects, set 4 a frame in the unified layout whose sample at (row r, column
// c) is 10 r + c, and set 5 one (1024, 512) float tensor of element i = i % 1000, large enough to
// be deflated after its npy header.
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Exceptions.h"

#include <complex>
#include <cstdlib>
#include <iostream>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    template <typename T> T element(int i);
    // The order of the branches matters. char may be a signed type and floating types count as
    // signed, so both are picked out before the signed integer case. For i from 0 to 5 the
    // unsigned case gives 250 to 255, which just fits an unsigned char; a seventh element would
    // wrap to 0.
    template <typename T> T element(int i) {
        if constexpr (std::is_same_v<T, std::byte>)
            return std::byte(i % 2);
        else if constexpr (std::is_same_v<T, char>)
            return char('a' + i);
        else if constexpr (std::is_floating_point_v<T>)
            return T(i) * T(0.5) - T(1);
        else if constexpr (std::is_same_v<T, std::complex<float>> ||
                           std::is_same_v<T, std::complex<double>>) {
            // The imaginary part differs from the real one in sign and size, so swapped parts
            // show: element 3 is 3 - 6i.
            return T(i, -2 * i);
        }
        else if constexpr (std::is_signed_v<T>)
            return T(i - 3);
        else
            return T(i + 250);
    }

    // The code goes into the datapath only; the element type of the tensor comes from T, so the
    // two must be kept in step by the caller.
    template <typename T> ITensor::pointer tensor(const std::string& code) {
        std::vector<T> values;
        for (int i = 0; i < 6; ++i)
            values.push_back(element<T>(i));
        Configuration md;
        md["datatype"] = "pcarray";
        md["datapath"] = "types/" + code;
        return std::make_shared<SimpleTensor>(ITensor::shape_t{2, 3}, values.data(), md);
    }

} // namespace

int main(int argc, char** argv) {
    // The option is recognised as the second argument only, after the file name.
    const bool deflate = argc >= 3 && std::string(argv[2]) == "--deflate";
    if (argc < 2 || argc > 4 || (argc > 2 && !deflate)) {
        std::cerr << "usage: " << argv[0] << " FILE [--deflate [LEVEL]]\n";
        return 2;
    }
    // Text that is not a number becomes 0, which is outside the deflate levels 1 to 12.
    const int level = argc == 4 ? std::atoi(argv[3]) : IO::TensorFile::default_level;
    try {
        // The codes i8 and u8 fit long and unsigned long where these have 64 bits, as on 64-bit
        // Linux.
        ITensor::vector types{tensor<char>("c"),
                              tensor<std::byte>("B"),
                              tensor<signed char>("i1"),
                              tensor<short>("i2"),
                              tensor<int>("i4"),
                              tensor<long>("i8"),
                              tensor<unsigned char>("u1"),
                              tensor<unsigned short>("u2"),
                              tensor<unsigned int>("u4"),
                              tensor<unsigned long>("u8"),
                              tensor<float>("f4"),
                              tensor<double>("f8"),
                              tensor<std::complex<float>>("c8"),
                              tensor<std::complex<double>>("c16")};
        Configuration md;
        md["name"] = "sample";
        ITrace::vector traces;
        // Four traces on channels 100 to 103, each starting at tbin 7; the last sample of the last
        // row is 34.
        for (int row = 0; row < 4; ++row) {
            std::vector<float> charge;
            for (int col = 0; col < 5; ++col)
                charge.push_back(float(10 * row + col));
            traces.push_back(std::make_shared<SimpleTrace>(100 + row, 7, charge));
        }
        auto frame = std::make_shared<SimpleFrame>(4, 2.5, traces, 0.5);
        frame->tag_frame("sample");
        std::vector<float> large(1024 * 512);
        // Floats hold whole numbers below 1000 exactly, so a reader can compare for equality. Row
        // 2 starts at element 1024, which is 24.
        for (size_t i = 0; i < large.size(); ++i)
            large[i] = float(i % 1000);
        IO::TensorFile::Writer writer(argv[1], deflate, level);
        writer.append(TensorDM::as_tensorset(types, 3, md));
        writer.append(TensorDM::as_tensorset(
            TensorDM::as_tensors(frame, "frames/4", TensorDM::FrameTensorMode::unified), 4));
        writer.append(TensorDM::as_tensorset(
            {std::make_shared<SimpleTensor>(ITensor::shape_t{1024, 512}, large.data())}, 5));
        // Closing puts the file in place. If an exception comes first, the writer is destroyed
        // unclosed and the catch below gives status 1.
        writer.close();
    }
    catch (const std::exception& err) {
        std::cerr << error_message(err) << "\n";
        return 1;
    }
    return 0;
}
