// A tensor set written to a tensor file and read back must be the same set.
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIO/TensorFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace Veltrane;

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "tensorfile_roundtrip.zip";
    // Six values fill the 2 x 3 shape given below, 24 bytes as four-byte floats.
    const std::vector<float> values{1.5f, -2.0f, 3.25f, 0.0f, 7.0f, -1.0f};
    Configuration md;
    md["datatype"] = "thing";
    // The 5 is the ident that read_ident must ask for below.
    auto tset = Aux::TensorDM::as_tensorset(
        {std::make_shared<Aux::SimpleTensor>(ITensor::shape_t{2, 3}, values.data(), md)}, 5);
    {
        // The writer is closed and destroyed inside this block, before the reader opens the same
        // path.
        IO::TensorFile::Writer writer(path);
        writer.append(tset);
        writer.close();
    }
    IO::TensorFile::Reader reader(path);
    const auto back = reader.read_ident(5);
    const auto& ten = back->tensors()->at(0);
    // The size test stands before memcmp, so the comparison cannot run past the 24 bytes of
    // values.
    const bool same = ten->shape() == ITensor::shape_t{2, 3} && ten->dtype() == "f4" &&
                      ten->size() == values.size() * sizeof(float) &&
                      std::memcmp(ten->data(), values.data(), ten->size()) == 0 &&
                      ten->metadata()["datatype"].asString() == "thing";
    // Removed before the verdict, so a mismatch leaves no file behind either.
    std::remove(path.c_str());
    if (!same) {
        std::cerr << "tensorfile_roundtrip: the set read back differs\n";
        return EXIT_FAILURE;
    }
    std::cout << "tensorfile_roundtrip: ok\n";
    return EXIT_SUCCESS;
}
