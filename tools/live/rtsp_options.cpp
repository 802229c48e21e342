/*
 * Turns the RTSP command-line options into a running sink. addRtspOptions() binds the options to
 * fields of the caller's RtspCommandOptions, so that object must outlive the parse; openRtsp()
 * then combines those fields with the session's setup, checks what the parser did not, and starts
 * the stream. An RtspError from the start comes out as a ToolError. rtspCaption() makes the text
 * line for one frame.
 */
#include "rtsp_options.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "../cli_checks.h"
#include "../region_overlay.h"
#include "../setup_options.h"
#include "../tool_error.h"
#include "qzrad/palette.hpp"

namespace qztool {

void addRtspOptions(CLI::App *c, RtspCommandOptions &o, bool withPalette) {
    c->add_option("--rtsp", o.address,
                  "serve the colourised live image at rtsp://ADDR:PORT/qzrad (H.264; ADDR:PORT or [IPV6]:PORT, port 0 picks "
                  "a free one); any address off loopback needs --rtsp-credentials");
    c->add_option("--rtsp-credentials", o.credentialsFile,
                  "file with user:password (or the two on two lines), readable by its owner only, that RTSP clients must give");
    c->add_option("--rtsp-auth", o.auth, "RTSP authentication with --rtsp-credentials: digest or basic")
        ->capture_default_str()->check(CLI::IsMember({"digest", "basic"}));
    if (withPalette)
        c->add_option("--rtsp-palette", o.palette, "palette of the RTSP image: iron, rainbow, white-hot, black-hot, high-contrast")
            ->capture_default_str()
            ->check([](const std::string &name) -> std::string {
                // The check accepts a name by returning an empty string and refuses it by
                // returning a message, so the library's own lookup decides which names are valid.
                try {
                    (void)qzrad::palette(name);
                    return {};
                } catch (const std::invalid_argument &e) {
                    return e.what();
                }
            });
    c->add_option("--rtsp-span", o.span, "fixed span of the RTSP image's colours, MIN,MAX in the unit (default: automatic, 1 % .. 99 %)");
}

std::unique_ptr<qzrad::live::RtspSink> openRtsp(const RtspCommandOptions &o, const Setup &setup, int width, int height,
                                                double frameRate) {
    // Without an address there is no stream, and options that depend on one are refused rather
    // than silently ignored.
    if (o.address.empty()) {
        if (!o.credentialsFile.empty()) throw ToolError("--rtsp-credentials needs --rtsp ADDR:PORT");
        if (!o.span.empty()) throw ToolError("--rtsp-span needs --rtsp ADDR:PORT");
        return nullptr;
    }
    qzrad::live::RtspSinkOptions so;
    so.address = o.address;
    so.credentialsFile = o.credentialsFile;
    so.auth = o.auth;
    so.frameRate = frameRate;
    so.render.palette = o.palette;
    so.render.unit = setup.unit;
    so.render.isotherms = setup.session.isotherms;
    for (const qzrad::Region &r : setup.session.regions) so.render.overlays.push_back(overlayOf(r));
    if (!o.span.empty()) {
        double lo = 0, hi = 0;
        char tail = 0;
        // The trailing %c catches leftover text: "20,80" converts two items and passes, "20,80x"
        // converts three and is refused. Infinities and NaN parse as numbers, so they are excluded
        // separately.
        if (std::sscanf(o.span.c_str(), "%lf,%lf%c", &lo, &hi, &tail) != 2 || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            throw ToolError("--rtsp-span must be MIN,MAX with MIN below MAX (in the unit), not \"" + o.span + "\"");
        // The span is typed in the display unit, while the maps to be drawn are in degrees
        // Celsius.
        so.render.span = qzrad::fixedSpan(qzrad::toCelsius(lo, setup.unit), qzrad::toCelsius(hi, setup.unit));
    }
    try {
        auto sink = std::make_unique<qzrad::live::RtspSink>(so, width, height);
        // The URL carries the port really bound, so with port 0 it shows the one picked.
        std::fprintf(stderr, "qzrad: RTSP stream %s (%d x %d, H.264)\n", sink->server().url().c_str(), sink->imageWidth(),
                     sink->imageHeight());
        return sink;
    } catch (const qzrad::live::RtspError &e) {
        throw ToolError(e.what());
    }
}

std::string rtspCaption(uint64_t index, const qzrad::Camera &camera, qzrad::Unit unit) {
    char cap[160];
    // snprintf cuts the text at 159 characters instead of overrunning the buffer.
    std::snprintf(cap, sizeof cap, "frame %llu  e=%.2f  refl %.1f %s  %.1f m", static_cast<unsigned long long>(index),
                  camera.emissivity(), qzrad::fromCelsius(camera.reflectedTemperature(), unit), qzrad::unitSymbol(unit),
                  camera.distance());
    return cap;
}

} // namespace qztool
