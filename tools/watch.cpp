// qzrad watch: headless monitoring. Frames from the simulated core, a file
// or standard input go through the measurement session; every frame's
// statistics and every alarm event are written as JSON lines (standard
// output or a file) and, with --mqtt, published to a broker: statistics at a
// chosen rate, every alarm event at QoS 1. A lost broker never stops the
// measuring; SIGINT or SIGTERM stop it cleanly.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli_checks.h"
#include "commands.h"
#include "mqtt_publisher.h"
#include "qzrad/error.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"
#include "setup_options.h"
#include "signals.h"
#include "stream_source.h"
#include "tool_common.h"
#include "watch_lines.h"

namespace qztool {

namespace {

using json = nlohmann::json;

struct WatchOptions {
    SourceOptions source;
    SetupOptions setup;
    std::string out = "-";
    uint64_t framesLimit = 0;   // 0: no limit
    double durationS = 0.0;     // 0: no limit
    bool noStats = false;
    // MQTT
    std::string mqtt;
    std::string prefix = "qzrad";
    double mqttRate = 1.0;
    std::string credentials;
    bool tls = false;
    std::string caFile, caPath, certFile, keyFile;
    std::string clientId;
    double flushTimeoutS = 10.0;
    double connectWaitS = 5.0;
};

// Exit code when alarm events could not be handed to the broker by the end.
constexpr int kUndelivered = 3;

std::unique_ptr<qzrad::live::MqttPublisher> openPublisher(const WatchOptions &o) {
    const bool anyMqtt = o.tls || !o.caFile.empty() || !o.caPath.empty() || !o.certFile.empty() || !o.keyFile.empty() ||
                         !o.credentials.empty() || !o.clientId.empty();
    if (o.mqtt.empty()) {
        if (anyMqtt) throw ToolError("the --mqtt-... options need --mqtt HOST[:PORT]");
        return nullptr;
    }
    try {
        const qzrad::live::BrokerAddress address = qzrad::live::parseBrokerAddress(o.mqtt);
        qzrad::live::MqttOptions mo;
        mo.host = address.host;
        mo.port = address.port;
        mo.topicPrefix = o.prefix;
        mo.statsRate = o.mqttRate;
        mo.tls = o.tls;
        mo.caFile = o.caFile;
        mo.caPath = o.caPath;
        mo.certFile = o.certFile;
        mo.keyFile = o.keyFile;
        mo.credentialsFile = o.credentials;
        mo.clientId = o.clientId;
        auto publisher = std::make_unique<qzrad::live::MqttPublisher>(mo);
        // Refusals (credentials, TLS) end the command here; a broker that is
        // merely away is retried while the command measures.
        if (!publisher->waitConnected(std::chrono::milliseconds(static_cast<long long>(o.connectWaitS * 1000))))
            std::fprintf(stderr, "qzrad: warning: MQTT broker %s not reachable yet (%s); measuring, queueing alarm events and retrying\n",
                         o.mqtt.c_str(), publisher->lastError().c_str());
        return publisher;
    } catch (const qzrad::live::MqttError &e) {
        throw ToolError(e.what());
    }
}

int runWatch(const WatchOptions &o) {
    if (!o.out.empty() && o.out != "-") {
        checkOutputPath("--out", o.out);
        try {
            qzrad::checkWritable(o.out);
        } catch (const qzrad::FileError &e) {
            throw ToolError(std::string("--out: ") + e.what());
        }
    }
    Stream stream = openStream(o.source);
    const int w = stream.width, h = stream.height;
    const Setup setup = streamSetup(o.setup, stream);
    const qzrad::Unit unit = setup.unit;

    qzrad::Camera camera(stream.calibration, w, h);
    stream.setUp(camera);
    qzrad::Session session(camera, setup.session);
    WatchLines lines(unit);

    // Signals: the handlers first, then the threads (publisher) with the
    // signals blocked, so that only this thread takes them.
    StopSignals signals;
    std::unique_ptr<qzrad::live::MqttPublisher> publisher;
    {
        BlockStopSignals block;
        publisher = openPublisher(o);
    }
    qzrad::OutputFile out(o.out.empty() ? "-" : o.out);
    out.write(lines.provenance(stream.withRecording(qzrad::provenanceOf(camera, unit, "qzrad watch")), stream.description, w, h, stream.frameRate,
                               setup.session)
                  .dump() +
              "\n");
    out.flush();

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint16_t> raw;
    uint64_t frames = 0, events = 0;
    std::string reason = "end of " + stream.source->name();
    for (;;) {
        if (StopSignals::requested()) {
            reason = StopSignals::name();
            break;
        }
        if (o.framesLimit && frames >= o.framesLimit) {
            reason = "--frames-limit";
            break;
        }
        if (o.durationS > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= o.durationS) {
            reason = "--duration";
            break;
        }
        if (!stream.next(raw)) {
            if (StopSignals::requested()) reason = StopSignals::name();
            break;
        }
        stream.prepare(camera);
        pushFrame(session, raw, frames);
        const qzrad::FrameResult &r = session.last();
        ++frames;
        std::string text;
        json stats = lines.stats(r, session.activeAlarms());
        if (!o.noStats) text += stats.dump() + "\n";
        for (const qzrad::AlarmEvent &e : r.events) {
            json ev = lines.event(e);
            text += ev.dump() + "\n";
            ++events;
            if (publisher) {
                ev.erase("type");
                publisher->publishAlarm(std::move(ev));
            }
        }
        if (publisher) {
            stats.erase("type");
            publisher->publishStats(std::move(stats));
        }
        if (!text.empty()) {
            out.write(text);
            out.flush();
        }
    }

    // The clean stop: the broker gets the last alarm events, then the output
    // is closed with a last line that says how the run ended.
    std::optional<qzrad::live::FlushResult> flushed;
    std::optional<qzrad::live::MqttCounters> counters;
    if (publisher) {
        flushed = publisher->flush(std::chrono::milliseconds(static_cast<long long>(o.flushTimeoutS * 1000)));
        counters = publisher->counters();
    }
    out.write(lines.end(frames, events, reason, counters, flushed).dump() + "\n");
    out.commit();

    std::string summary = "qzrad watch: " + std::to_string(frames) + " frame" + (frames == 1 ? "" : "s") + ", " +
                          std::to_string(events) + " alarm event" + (events == 1 ? "" : "s") + "; stopped by " + reason;
    if (publisher) {
        const qzrad::live::MqttCounters &c = *counters;
        summary += "; mqtt " + publisher->endpoint() + ": " + std::to_string(c.statsPublished) + " statistics published (" +
                   std::to_string(c.statsSkipped) + " skipped by --mqtt-rate, " + std::to_string(c.statsDropped) + " dropped), " +
                   std::to_string(c.alarmsPublished) + " alarm events acknowledged, " + std::to_string(c.reconnects) +
                   " reconnect" + (c.reconnects == 1 ? "" : "s");
        if (!flushed->complete)
            summary += "; " + std::to_string(flushed->alarmsUndelivered + c.alarmsDropped) + " alarm events NOT delivered";
    }
    std::fprintf(stderr, "%s\n", summary.c_str());
    if (publisher && (!flushed->complete || counters->alarmsDropped > 0)) return kUndelivered;
    return 0;
}

} // namespace

CLI::App *addWatchCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<WatchOptions>();
    CLI::App *c = app.add_subcommand("watch", "monitor a live stream: statistics and alarm events as JSON lines and over MQTT");
    addSourceOptions(c, o->source);
    addSetupOptions(c, o->setup);
    c->add_option("--out", o->out, "JSON lines to FILE (written whole when the command stops), or - for standard output")
        ->capture_default_str();
    c->add_flag("--no-stats", o->noStats, "write only the alarm events (and the first and last line), no per-frame statistics");
    c->add_option("--frames-limit", o->framesLimit, "stop after N frames")->transform(wholeIn(1, 1000000000000LL));
    c->add_option("--duration", o->durationS, "stop after S seconds")->check(numberIn(0.001, 1e9));
    c->add_option("--mqtt", o->mqtt, "publish to the MQTT broker HOST[:PORT] (port 1883, 8883 with TLS)");
    c->add_option("--mqtt-prefix", o->prefix, "topic prefix: PREFIX/stats, PREFIX/alarm, PREFIX/status")->capture_default_str();
    c->add_option("--mqtt-rate", o->mqttRate, "statistics published per second at most (0: every frame); alarm events: every one")
        ->capture_default_str()->check(numberIn(0.0, 10000.0));
    c->add_option("--mqtt-credentials", o->credentials,
                  "file with user:password (or the user and the password on two lines), readable by its owner only; "
                  "else QZRAD_MQTT_USER and QZRAD_MQTT_PASSWORD from the environment");
    c->add_flag("--mqtt-tls", o->tls, "TLS to the broker (the system's certificate authorities unless --mqtt-cafile/--mqtt-capath)");
    c->add_option("--mqtt-cafile", o->caFile, "certificate authority file (PEM) for the broker's certificate");
    c->add_option("--mqtt-capath", o->caPath, "folder of certificate authorities (PEM, hashed names)");
    c->add_option("--mqtt-cert", o->certFile, "client certificate (PEM), with --mqtt-key");
    c->add_option("--mqtt-key", o->keyFile, "client key (PEM), with --mqtt-cert");
    c->add_option("--mqtt-client-id", o->clientId, "MQTT client id (default qzrad-watch-HOST-PID)");
    c->add_option("--mqtt-flush-timeout", o->flushTimeoutS, "seconds to wait at the stop for the broker to acknowledge the last alarm events")
        ->capture_default_str()->check(numberIn(0.0, 3600.0));
    c->footer("Exit codes: 0 done (end of the source, --frames-limit, --duration, SIGINT or SIGTERM); 1 a bad command line, "
              "file or output; 2 the measurement library refused a frame; 3 alarm events could not be delivered to the "
              "MQTT broker before --mqtt-flush-timeout (counted on standard error and in the last line).");
    c->callback([o, &run] { run = [o] { return runWatch(*o); }; });
    return c;
}

} // namespace qztool
