// Downloads of a frame: float TIFF (degC, with provenance), CSV (exact
// floats) and a false-colour PNG rendered with the host library's palettes,
// so that the picture matches the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "view_server.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace qzrad::view {

// ["csv", "tiff", "png"]
nlohmann::json downloadFormats();

// Answers a download request for the frame in format "csv", "tiff" or "png".
// Query: palette=NAME, min=&max= (degC, both or neither), unit=C|K|F (PNG
// colour bar and CSV values). Bad values get a 400.
void serveDownload(const httplib::Request &req, httplib::Response &res, const ViewFrame &frame,
                   const std::string &format);

} // namespace qzrad::view
