// Shared pieces of the Python module: the registration functions of each
// part and the conversions the parts share.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

namespace qzpy {

namespace py = pybind11;

void bindErrors(py::module_ &m);
void bindCalibration(py::module_ &m);
void bindCamera(py::module_ &m);
void bindSimulator(py::module_ &m);
void bindImage(py::module_ &m);

// A path argument: str, bytes or any os.PathLike, as Python's open() takes it.
std::string pathArgument(const py::handle &path, const char *what);

// A numpy dtype as the user would write it ("uint16", ">u2", "float64").
std::string dtypeName(const py::dtype &dt);

} // namespace qzpy
