// qzrad view: the live viewer. Frames from the simulated core, a file or
// standard input go through the measurement session, and every frame is
// published to the browser page of the built-in HTTP server: the float map,
// the uncertainty map on request, the statistics of the regions (those of the
// command line and those drawn on the page) and the state of the alarm rules.
// Serves until SIGINT or SIGTERM.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli_checks.h"
#include "commands.h"
#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/session.hpp"
#include "qzrad/palette.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/uncertainty.hpp"
#include "rtsp_options.h"
#include "setup_options.h"
#include "signals.h"
#include "stream_source.h"
#include "tool_common.h"
#include "view_server.h"

namespace qztool {

namespace {

using json = nlohmann::json;

// Filled by the option parser through addViewCommand and only read by runView; the initialisers
// are the defaults, and those of listen and palette also appear in the help.
struct ViewCommandOptions {
    SourceOptions source;
    SetupOptions setup;
    std::string listen = "127.0.0.1:8080";
    // The path of the file, not the token itself; empty when --token is not given.
    std::string tokenFile;
    std::string palette = "iron";
    UncertaintyOptions uncertainty;
    RtspCommandOptions rtsp;
};

// "ADDR:PORT", "[IPV6]:PORT" or "ADDR" (port 8080); port 0 picks a free one.
std::pair<std::string, int> parseListen(const std::string &text) {
    // Every refusal below starts with this, so the user sees the text that was judged.
    const std::string bad = "--listen \"" + text + "\": ";
    std::string host, port;
    // The bracketed form: in "[::1]:9000" the bracket closes at index 4, so the host is "::1" and
    // the port, from index 6 on, "9000".
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) throw ToolError(bad + "']' missing after the IPv6 address");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw ToolError(bad + "expected :PORT after ']'");
            port = text.substr(close + 2);
        }
    } else {
        // A second colon outside brackets means a bare IPv6 address, where nothing tells the last
        // group from a port: "::1:8080" could be read both ways, so it is refused.
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            throw ToolError(bad + "put an IPv6 address in brackets, e.g. [::1]:8080");
        // Without a colon the position is npos and substr takes the whole text as the host.
        // "localhost" gets port 8080, while "localhost:" leaves the port empty and is refused
        // below.
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
        else port = "8080";
    }
    if (host.empty()) throw ToolError(bad + "the address is empty (e.g. 127.0.0.1:8080)");
    // The order matters: stoi runs only on one to five digits, so it can neither throw nor
    // overflow. "99999" gets that far and fails the range test; "000080" already fails on its
    // length.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        throw ToolError(bad + "the port must be a number 0..65535 (0 picks a free one)");
    return {host, std::stoi(port)};
}

// Regions drawn on the page, handed from the server's thread to the
// producer: the callback leaves them in the slot, the producer takes them
// before its next frame.
struct RegionSlot {
    // Guards pending, which the server's thread writes and the frame loop empties.
    std::mutex m;
    // Empty when there is nothing new to take. A set without a band is different: pending then has
    // a value and only its second part is empty, which removes the page's earlier isotherm.
    std::optional<std::pair<std::vector<qzrad::Region>, std::optional<qzrad::Isotherm>>> pending;
};

// The page's regions through the host library's region parser (the server
// has checked them already), with the camera's object parameters for those
// the page leaves out.
std::vector<qzrad::Region> pageRegions(const json &set, const std::vector<qzrad::Region> &fixed, const qzrad::ObjectParams &defaults) {
    std::vector<qzrad::Region> out;
    // A set without "regions" throws here. As the result is local until the end, one bad region
    // refuses the whole set.
    for (const json &item : set.at("regions")) {
        qzrad::Region r = qzrad::parseRegionJson(item.dump(), defaults);
        // Alarm rules and results go by name, so a page region may not share one with a region of
        // the command line.
        for (const qzrad::Region &f : fixed)
            if (f.name == r.name) throw std::invalid_argument("region \"" + r.name + "\": the name is taken by a region of the command line");
        out.push_back(std::move(r));
    }
    return out;
}

// Runs on the calling thread: sets up source, camera, session and server, then for each frame
// takes the page's newest regions, measures, and publishes a self-contained ViewFrame. The
// server's threads reach this loop only through the slot. A stop signal gives 0; errors leave as
// exceptions.
int runView(const ViewCommandOptions &o) {
    // Parsed before the source is opened, so a mistyped address fails without starting a camera or
    // pipeline.
    const auto [host, port] = parseListen(o.listen);
    Stream stream = openStream(o.source);
    const int w = stream.width, h = stream.height;
    const Setup setup = streamSetup(o.setup, stream);
    const qzrad::Unit unit = setup.unit;

    qzrad::Camera camera(stream.calibration, w, h);
    stream.setUp(camera);
    qzrad::Session session(camera, setup.session);
    std::unique_ptr<qzrad::UncertaintyEstimator> uncertainty = makeUncertainty(o.uncertainty, camera);
    double rangeMin = 0, rangeMax = 0;
    // Leaves the two limits as they were when no range has this index; they start at 0.
    auto rangeOf = [&](int index) {
        for (const qzrad::TemperatureRange &r : stream.calibration.info().ranges)
            if (r.index == index) rangeMin = r.minC, rangeMax = r.maxC;
    };

    StopSignals signals;
    std::unique_ptr<qzrad::view::ViewServer> server;
    std::unique_ptr<qzrad::live::RtspSink> rtsp;
    RegionSlot slot;
    const std::vector<qzrad::Region> fixedRegions = setup.session.regions;
    const std::vector<qzrad::Isotherm> fixedIsotherms = setup.session.isotherms;
    {
        // A thread inherits the signal mask of the one that starts it, so both the server and the
        // RTSP sink are created inside this scope. The scope ends before the loop, which waits for
        // these signals.
        BlockStopSignals block;   // the server's threads never take the signals
        qzrad::view::ViewOptions vo;
        vo.host = host;
        vo.port = port;
        vo.tokenFile = o.tokenFile;
        vo.palette = o.palette;
        for (const qzrad::Region &r : fixedRegions) vo.fixedRegions.push_back(json::parse(qzrad::regionJson(r)));
        try {
            server = std::make_unique<qzrad::view::ViewServer>(vo);
        } catch (const std::runtime_error &e) {
            throw ToolError(e.what());
        }
        RtspCommandOptions ro = o.rtsp;
        ro.palette = o.palette;   // the stream starts as the page does
        rtsp = openRtsp(ro, setup, w, h, stream.frameRate);
    }
    // A copy taken before the callback exists: the callback runs on the server's thread and must
    // not read the camera while the loop is changing it.
    const qzrad::ObjectParams cameraObject = camera.object();
    server->onRegions([&slot, &fixedRegions, cameraObject](const json &set) {
        // Checked here, so that the page hears of a refusal (400).
        std::vector<qzrad::Region> regions = pageRegions(set, fixedRegions, cameraObject);
        std::optional<qzrad::Isotherm> iso;
        // A missing isotherm and a null one both mean that the page has none.
        if (set.contains("isotherm") && !set["isotherm"].is_null()) {
            qzrad::Isotherm band;
            band.loC = set["isotherm"].at("lo");
            band.hiC = set["isotherm"].at("hi");
            iso = band;
        }
        // Locked only after the parsing, so a large set does not hold up the frame loop, and a set
        // that threw leaves the slot untouched.
        std::lock_guard<std::mutex> lock(slot.m);
        // Replaces a set not yet taken: of two sent between two frames, only the second is
        // measured.
        slot.pending.emplace(std::move(regions), iso);
    });
    std::printf("%s\n", server->url(true).c_str());
    // Standard output into a pipe is buffered in blocks; without the flush a program waiting for
    // the address might not see it until the viewer ends.
    std::fflush(stdout);
    std::fprintf(stderr, "qzrad view: %s on %s; SIGINT (Ctrl-C) or SIGTERM stops\n", stream.description.c_str(),
                 server->url(false).c_str());

    std::vector<uint16_t> raw;
    uint64_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    bool ended = false;
    while (!StopSignals::requested()) {
        // With the source over, the server still shows the last frame; the sleep keeps this wait
        // from spinning and notices a stop within about 50 ms.
        if (ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // The page's regions, between two frames.
        {
            std::lock_guard<std::mutex> lock(slot.m);
            if (slot.pending) {
                // Built from the fixed regions each time, so a new set replaces the page's last
                // one instead of adding to it: with 2 fixed regions, sets of 3 and then 1 give 5
                // and then 3.
                std::vector<qzrad::Region> regions = fixedRegions;
                for (qzrad::Region &r : slot.pending->first) regions.push_back(std::move(r));
                std::vector<qzrad::Isotherm> isotherms = fixedIsotherms;
                if (slot.pending->second) isotherms.push_back(*slot.pending->second);
                // Emptied before the session sees the set, so a refused one is not tried again at
                // every frame.
                slot.pending.reset();
                try {
                    session.setRegions(std::move(regions));
                    session.setIsotherms(std::move(isotherms));
                } catch (const std::invalid_argument &e) {
                    // The callback has already returned by now, so a refusal by the session can
                    // only be reported here; measuring goes on.
                    std::fprintf(stderr, "qzrad: warning: regions from the page not taken: %s\n", e.what());
                }
            }
        }
        if (!stream.next(raw)) {
            // A stop signal can also end the read, and then this is not the end of the source.
            if (!StopSignals::requested())
                std::fprintf(stderr, "qzrad view: end of %s after %s; showing the last one until SIGINT or SIGTERM\n",
                             stream.source->name().c_str(), qzrad::counted(frames, "frame").c_str());
            ended = true;
            continue;
        }
        stream.prepare(camera);
        pushFrame(session, raw, frames);
        const qzrad::FrameResult &r = session.last();
        if (rtsp) rtsp->frame(camera.temperatureMap(), rtspCaption(r.frame, camera, unit));
        qzrad::view::ViewFrame vf;
        vf.index = r.frame;
        // Seconds since the loop began on a clock that never jumps, so for a recording this is
        // viewing time, not the time of capture.
        vf.timeS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        vf.width = w;
        vf.height = h;
        vf.temperatureC = camera.temperatureMap();
        if (uncertainty) vf.uncertaintyC = uncertainty->map(camera);
        vf.unit = unit;
        vf.emissivity = camera.emissivity();
        vf.reflectedC = camera.reflectedTemperature();
        vf.distanceM = camera.distance();
        // Must come before the two limits are copied, since it sets them for the range the camera
        // is in now.
        rangeOf(camera.rangeIndex());
        vf.rangeMinC = rangeMin;
        vf.rangeMaxC = rangeMax;
        const std::vector<std::string> active = session.activeAlarms();
        json alarms = json::array();
        // Lists every rule, active or not, in the order of the rules: with "hot" and "cold" set
        // and only "cold" in alarm, "hot" goes out as false and "cold" as true.
        for (const qzrad::AlarmRule &rule : session.setup().rules) {
            const bool on = std::find(active.begin(), active.end(), rule.name) != active.end();
            alarms.push_back({{"name", rule.name}, {"text", rule.text}, {"active", on}});
        }
        vf.alarms = alarms;
        qzrad::Provenance provenance = stream.withRecording(qzrad::provenanceOf(camera, unit, "qzrad view"));
        // Uses the session's setup, not setup.session, which stays as the command line gave it and
        // knows nothing of the page's regions.
        qzrad::addSetupProvenance(provenance, session.setup(), camera, unit);
        vf.provenance = std::make_shared<const qzrad::Provenance>(std::move(provenance));
        json regions = json::array();
        // toJson gives text; parsing it nests each region as an object instead of a quoted string.
        for (const qzrad::RegionStats &s : r.regions.regions) regions.push_back(json::parse(qzrad::toJson(s, unit)));
        vf.regions = regions;
        vf.extra = {{"source", stream.description}, {"frame_rate", stream.frameRate}, {"held", r.held}};
        server->publish(std::move(vf));
        // Counted only after publishing, so the totals in the closing messages are frames the
        // server was given.
        ++frames;
    }
    server->stop();
    std::fprintf(stderr, "qzrad view: %s published; stopped by %s\n", qzrad::counted(frames, "frame").c_str(), StopSignals::name());
    return 0;
}

} // namespace

// Only declares the options; run is set when the parser meets this subcommand, and the caller
// starts the viewer by calling it. The options are shared because the parser writes into them
// after this function has returned.
CLI::App *addViewCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<ViewCommandOptions>();
    CLI::App *c = app.add_subcommand("view", "live viewer in the browser: the temperature image, readout, regions and alarms");
    addSourceOptions(c, o->source);
    addSetupOptions(c, o->setup);
    c->add_option("--palette", o->palette, "palette the page starts with: iron, rainbow, white-hot, black-hot, high-contrast")
        ->capture_default_str()
        ->check([](const std::string &name) -> std::string {
            try {
                (void)qzrad::palette(name);
                // For a CLI11 check an empty string means accepted and any other text is the error
                // shown, so the palette lookup itself decides which names are valid.
                return {};
            } catch (const std::invalid_argument &e) {
                return e.what();
            }
        });
    c->add_option("--listen", o->listen,
                  "address and port to serve on, ADDR:PORT or [IPV6]:PORT (port 0 picks a free one); any address off "
                  "loopback needs --token")
        ->capture_default_str();
    c->add_option("--token", o->tokenFile,
                  "file holding the access token (first line) that every request must carry; required off loopback");
    addUncertaintyOptions(c, o->uncertainty, "shown with the hover readout");
    addRtspOptions(c, o->rtsp, false);
    c->footer("Prints the page's address (with ?token=... when a token is in use) as one line on standard output and serves "
              "until SIGINT or SIGTERM (exit 0); a port in use by another program ends it at start (exit 1). Regions drawn on the "
              "page (any kind, each with its own emissivity if given) are measured beside those of --roi and --rois; the "
              "alarm rules stay those of the command line. With --source: exit 4 when the pipeline cannot be built or its "
              "caps do not match, 5 no frame within --source-timeout, 6 the pipeline failed while running (without --reconnect).");
    // The outer callback refers to the caller's run, which must outlive the parsing; the inner one
    // holds its own share of the options.
    c->callback([o, &run] { run = [o] { return runView(*o); }; });
    return c;
}

} // namespace qztool
