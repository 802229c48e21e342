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
#include "ha_discovery.h"
#include "mqtt_publisher.h"
#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"
#include "qzrad/version.hpp"
#include "rtsp_options.h"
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
    bool discovery = false;              // --mqtt-discovery given
    std::string discoveryPrefix = "homeassistant";
    std::string publish;                 // --publish region.stat,...
    RtspCommandOptions rtsp;
};

// Exit code when alarm events could not be handed to the broker by the end.
constexpr int kUndelivered = 3;

// Home Assistant's configurations go out retained after every connection,
// with empty retained messages first for those of this node that the setup
// no longer has (read from the broker on the first connection).
void addDiscovery(qzrad::live::MqttOptions &mo, const qzrad::live::HaDiscovery &ha) {
    mo.cleanupOnConnect = ha.cleanup();
    for (auto &c : ha.configs()) mo.retainedOnConnect.push_back(std::move(c));
}

std::unique_ptr<qzrad::live::MqttPublisher> openPublisher(const WatchOptions &o, const qzrad::live::HaDiscovery *ha) {
    const bool anyMqtt = o.tls || !o.caFile.empty() || !o.caPath.empty() || !o.certFile.empty() || !o.keyFile.empty() ||
                         !o.credentials.empty() || !o.clientId.empty();
    if (o.mqtt.empty()) {
        if (anyMqtt || o.discovery) throw ToolError("the --mqtt-... options need --mqtt HOST[:PORT]");
        if (!o.publish.empty()) throw ToolError("--publish needs --mqtt-discovery");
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
        if (ha) addDiscovery(mo, *ha);
        // It connects in the background: measuring starts at once (a broker
        // that refuses is seen by the frame loop).
        return std::make_unique<qzrad::live::MqttPublisher>(mo);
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
    WatchLines lines(unit, w, h);

    // Signals: the handlers first, then the threads (publisher) with the
    // signals blocked, so that only this thread takes them.
    StopSignals signals;
    std::unique_ptr<qzrad::live::MqttPublisher> publisher;
    std::unique_ptr<qzrad::live::HaDiscovery> ha;
    if (o.discovery || !o.publish.empty()) {
        if (!o.discovery) throw ToolError("--publish needs --mqtt-discovery");
        if (o.mqtt.empty()) throw ToolError("--mqtt-discovery needs --mqtt HOST[:PORT]");
        try {
            qzrad::live::HaDevice device{"qzrad " + o.prefix, stream.calibration.info().model, qzrad::hostVersion()};
            ha = std::make_unique<qzrad::live::HaDiscovery>(
                o.discoveryPrefix.empty() ? "homeassistant" : o.discoveryPrefix, o.prefix, device,
                qzrad::live::parsePublishList(o.publish, setup.session.regions), setup.session.rules, unit);
        } catch (const std::invalid_argument &e) {
            throw ToolError(e.what());
        }
    }
    std::unique_ptr<qzrad::live::RtspSink> rtsp;
    {
        BlockStopSignals block;
        publisher = openPublisher(o, ha.get());
        rtsp = openRtsp(o.rtsp, setup, w, h, stream.frameRate);
    }
    qzrad::OutputFile out(o.out.empty() ? "-" : o.out);
    qzrad::Provenance provenance = stream.withRecording(qzrad::provenanceOf(camera, unit, "qzrad watch"));
    qzrad::addSetupProvenance(provenance, session.setup(), camera, unit);
    out.write(lines.provenance(provenance, stream.description, w, h, stream.frameRate, setup.session)
                  .dump() +
              "\n");
    out.flush();

    // Every rule's binary sensor starts off; a rule in alarm turns it on
    // with its first frame.
    if (ha)
        for (const std::string &rule : ha->ruleNames()) publisher->publishMessage(ha->alarmTopic(rule), "OFF", true, true);

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint16_t> raw;
    uint64_t frames = 0, events = 0;
    bool brokerUp = false;
    int sourceExit = 0;
    std::string reason = "end of " + stream.source->name();
    for (;;) {
        if (std::string stop = stopBeforeNextFrame(frames, o.framesLimit, o.durationS, t0); !stop.empty()) {
            reason = stop;
            break;
        }
        bool more = false;
        try {
            more = stream.next(raw);
        } catch (const ToolError &e) {
            // A live source that failed: the broker still gets what was
            // measured, and the last line says why the run ended.
            std::fprintf(stderr, "qzrad: error: %s\n", e.what());
            reason = e.what();
            sourceExit = e.exitCode;
        } catch (const std::exception &e) {
            // The input cut inside a frame (its writer killed) or a failed
            // read: the same, with the exit code of a bad file.
            std::fprintf(stderr, "qzrad: error: %s\n", e.what());
            reason = e.what();
            sourceExit = 1;
        }
        if (!more) {
            if (StopSignals::requested()) reason = StopSignals::name();
            break;
        }
        // A refusal (credentials, TLS, unknown host) ends the run; a broker
        // that is merely away is retried while the frames are measured.
        if (publisher && !brokerUp) brokerUp = publisher->waitConnected(std::chrono::milliseconds(0));
        stream.prepare(camera);
        pushFrame(session, raw, frames);
        const qzrad::FrameResult &r = session.last();
        if (rtsp) rtsp->frame(camera.temperatureMap(), rtspCaption(r.frame, camera, unit));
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
                if (ha)
                    publisher->publishMessage(ha->alarmTopic(e.rule), e.kind == qzrad::AlarmEvent::Kind::Start ? "ON" : "OFF", true,
                                              true);
            }
        }
        if (publisher) {
            stats.erase("type");
            // The dashboard's values go at the statistics' rate.
            if (publisher->publishStats(std::move(stats)) != 0 && ha)
                for (auto &[topic, value] : ha->states(r)) publisher->publishMessage(std::move(topic), std::move(value), false, false);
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
        // A stop signal while the broker is away stops at once; the alarm
        // events left are counted, not waited for.
        const bool away = StopSignals::requested() && !publisher->counters().connected;
        flushed = publisher->flush(std::chrono::milliseconds(away ? 0 : static_cast<long long>(o.flushTimeoutS * 1000)));
        counters = publisher->counters();
    }
    out.write(lines.end(frames, events, reason, counters, flushed).dump() + "\n");
    out.commit();

    std::string summary = "qzrad watch: " + qzrad::counted(frames, "frame") + ", " + qzrad::counted(events, "alarm event") +
                          "; stopped by " + reason;
    if (publisher) {
        const qzrad::live::MqttCounters &c = *counters;
        summary += "; mqtt " + publisher->endpoint() + ": " + std::to_string(c.statsPublished) + " statistics published (" +
                   std::to_string(c.statsSkipped) + " skipped by --mqtt-rate, " + std::to_string(c.statsDropped) + " dropped), " +
                   qzrad::counted(c.alarmsPublished, "alarm event") + " acknowledged, " + qzrad::counted(c.reconnects, "reconnect");
        // Refused at the queue's hard bound or left unacknowledged at the stop:
        // together with the acknowledged ones, every alarm event of the run.
        if (flushed->alarmsUndelivered + c.alarmsDropped > 0)
            summary += "; " + qzrad::counted(flushed->alarmsUndelivered + c.alarmsDropped, "alarm event") + " NOT delivered (" +
                       std::to_string(c.alarmsDropped) + " refused by the full queue, " +
                       std::to_string(flushed->alarmsUndelivered) + " unacknowledged at the stop)";
    }
    std::fprintf(stderr, "%s\n", summary.c_str());
    if (sourceExit) return sourceExit;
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
    addRunLimitOptions(c, o->framesLimit, o->durationS);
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
    CLI::Option *discovery =
        c->add_option("--mqtt-discovery", o->discoveryPrefix,
                      "announce the region statistics (--publish) and the alarm rules to Home Assistant by its MQTT "
                      "discovery, under PREFIX (default homeassistant): a sensor each, a binary sensor per rule, one device")
            ->expected(0, 1)
            ->type_name("[PREFIX]");
    c->add_option("--publish", o->publish,
                  "region statistics for --mqtt-discovery, REGION.STAT,... with STAT value, min, max, mean, median or std "
                  "(default: each region's main value)");
    addRtspOptions(c, o->rtsp, true);
    c->add_option("--mqtt-flush-timeout", o->flushTimeoutS, "seconds to wait at the stop for the broker to acknowledge the last alarm events")
        ->capture_default_str()->check(numberIn(0.0, 3600.0));
    c->footer("Exit codes: 0 done (end of the source, --frames-limit, --duration, SIGINT or SIGTERM); 1 a bad command line, "
              "file or output; 2 the measurement library refused a frame; 3 alarm events could not be delivered to the "
              "MQTT broker before --mqtt-flush-timeout (counted on standard error and in the last line); with --source: 4 the "
              "pipeline cannot be built or its caps do not match, 5 no frame within --source-timeout, 6 the pipeline "
              "failed while running (without --reconnect).");
    c->callback([o, discovery, &run] {
        o->discovery = discovery->count() > 0;
        run = [o] { return runWatch(*o); };
    });
    return c;
}

} // namespace qztool
