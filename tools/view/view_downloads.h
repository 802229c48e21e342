// Downloads of a frame: float TIFF (degC, with provenance), CSV (exact
// floats) and a false-colour PNG rendered with the host library's palettes,
// so that the picture matches the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "view_request.h"
#include "view_server.h"

namespace qzrad::view {

// ["csv", "tiff", "png"]
nlohmann::json downloadFormats();

// The answer to a download request for the frame in format "csv", "tiff" or
// "png". Query: palette=NAME, min=&max= (degC, both or neither), unit=C|K|F
// (PNG colour bar and CSV values). Bad values get a 400.
Answer serveDownload(const Query &query, const ViewFrame &frame, const std::string &format);

} // namespace qzrad::view
