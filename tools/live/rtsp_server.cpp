// The RTSP server: gst-rtsp-server on a main loop of its own thread, one
// shared media whose appsrc takes the images the measuring thread publishes.
#include "rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "mqtt_publisher.h"   // readCredentialsFile: the same file format as --mqtt-credentials
#include "rtsp_encoder.h"

namespace qzrad::live {

namespace {

// Initialises GStreamer once per process, whichever thread comes first. The result is kept, so
// after a failure each later call throws too instead of going on uninitialised.
void initGstreamer() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    if (!ok) throw RtspError("GStreamer cannot start");
}

} // namespace

std::pair<std::string, int> parseRtspAddress(const std::string &text) {
    const std::string bad = "--rtsp \"" + text + "\": ";
    std::string host, port = "8554";
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) throw RtspError(bad + "']' missing after the IPv6 address");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw RtspError(bad + "expected :PORT after ']'");
            port = text.substr(close + 2);
        }
    } else {
        // Two colons without brackets mean a bare IPv6 address, where the start of the port cannot
        // be told: "::1:8554" could be either.
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            throw RtspError(bad + "put an IPv6 address in brackets, e.g. [::1]:8554");
        // Without a colon, substr(0, npos) takes the whole text and the default port stands.
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    if (host.empty()) throw RtspError(bad + "the address is empty (e.g. 127.0.0.1:8554)");
    // Length and digits are checked before std::stoi, which then sees at most 99999 and cannot
    // throw.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        throw RtspError(bad + "the port must be a number 0..65535 (0 picks a free one)");
    return {host, std::stoi(port)};
}

bool isLoopback(const std::string &host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

// What the publishing thread, the server's thread and the GStreamer callbacks share. The mutex m
// guards appsrc, media and the two counters; the other fields are set up by the constructor and
// only read while serving. Callbacks hold a plain pointer to this object, so it must stay in place
// until the server has been shut down.
struct RtspServer::State {
    RtspOptions opt;
    int width = 0, height = 0;   // of the stream (even)
    int boundPort = 0;
    GMainContext *ctx = nullptr;
    GMainLoop *loop = nullptr;
    GstRTSPServer *server = nullptr;
    guint sourceId = 0;
    std::thread thread;

    mutable std::mutex m;
    GstElement *appsrc = nullptr;    // of the media being played, with a reference
    // Held without a reference: it is only compared with the media a callback reports, never
    // dereferenced.
    GstRTSPMedia *media = nullptr;
    uint64_t published = 0, dropped = 0;

    // Forgets the appsrc when its media is torn down, which makes watched() false. If media B was
    // configured before the signal of the older A arrives, the pointers differ and B's appsrc
    // stays.
    static void onUnprepared(GstRTSPMedia *media, gpointer data) {
        auto *s = static_cast<State *>(data);
        std::lock_guard<std::mutex> lock(s->m);
        if (s->media != media) return;
        if (s->appsrc) gst_object_unref(s->appsrc);
        s->appsrc = nullptr;
        s->media = nullptr;
    }

    // Called for each media the factory builds. It finds the appsrc by the name given in
    // rtspEncoder(), so the two names must stay equal, and keeps it for publish().
    static void onMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
        auto *s = static_cast<State *>(data);
        GstElement *element = gst_rtsp_media_get_element(media);
        GstElement *src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "qzrad_src");
        gst_object_unref(element);
        g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), s);
        std::lock_guard<std::mutex> lock(s->m);
        if (s->appsrc) gst_object_unref(s->appsrc);
        // The lookup returned a new reference, which passes to the state here; it is released on
        // unprepare, on replacement or in the destructor.
        s->appsrc = src;
        s->media = media;
    }

    static GstRTSPFilterResult dropClient(GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; }

    // Runs as a source on the loop it ends. A direct g_main_loop_quit() from another thread could
    // come before g_main_loop_run() and be lost; a queued source waits until the loop runs.
    static gboolean quit(gpointer data) {
        auto *s = static_cast<State *>(data);
        gst_rtsp_server_client_filter(s->server, dropClient, nullptr);
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
    }
};

// Checks options and credentials and picks the encoder before the first GLib object is made, so
// those errors leave nothing to release. Then it builds server, factory and authentication, binds
// the socket, and starts the thread last, when everything it uses is in place.
RtspServer::RtspServer(RtspOptions options) : s_(std::make_unique<State>()) {
    State &s = *s_;
    s.opt = std::move(options);
    const RtspOptions &o = s.opt;
    if (o.width < 1 || o.height < 1) throw RtspError("RTSP image size must be positive");
    if (o.port < 0 || o.port > 65535) throw RtspError("RTSP port must be 0..65535");
    if (o.auth != "digest" && o.auth != "basic") throw RtspError("--rtsp-auth must be digest or basic, not \"" + o.auth + "\"");
    std::optional<MqttCredentials> credentials;
    if (!o.credentialsFile.empty()) {
        try {
            credentials = readCredentialsFile(o.credentialsFile);
        } catch (const MqttError &e) {
            throw RtspError(std::string("--rtsp-credentials: ") + e.what());
        }
        if (!credentials->password || credentials->password->empty())
            throw RtspError("--rtsp-credentials: the file names no password");
    } else if (!isLoopback(o.host)) {
        throw RtspError("--rtsp " + o.host + ": an address off loopback needs --rtsp-credentials FILE (user:password, chmod 600)");
    }
    // I420 halves the colour planes in both directions, so an odd size is raised by one: 321
    // becomes 322, 320 stays.
    s.width = o.width + (o.width & 1);
    s.height = o.height + (o.height & 1);
    initGstreamer();
    RtspEncoder enc = rtspEncoder(s.width, s.height, o.frameRate, o.bitrateKbit);

    // A private context keeps the listening source off the default one, so only the server's
    // thread dispatches it.
    s.ctx = g_main_context_new();
    s.loop = g_main_loop_new(s.ctx, FALSE);
    s.server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(s.server, o.host.c_str());
    const std::string service = std::to_string(o.port);
    gst_rtsp_server_set_service(s.server, service.c_str());

    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    // The RTSP server finds the stream by the payloader name pay0. config-interval=1 repeats the
    // H.264 parameter sets every second, which a client joining the shared stream late needs to
    // start decoding.
    const std::string launch = "( " + enc.source + " ! " + enc.encoder + " ! rtph264pay name=pay0 pt=96 config-interval=1 )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    // One encoder for every client.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(State::onMediaConfigure), &s);
    if (credentials) {
        GstRTSPAuth *auth = gst_rtsp_auth_new();
        // The token gives a logged-in client the role "viewer"; it must match the role added to
        // the factory below, or valid credentials would still be denied the stream.
        GstRTSPToken *token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        if (o.auth == "basic") {
            gchar *basic = gst_rtsp_auth_make_basic(credentials->user.c_str(), credentials->password->c_str());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
        } else {
            gst_rtsp_auth_add_digest(auth, credentials->user.c_str(), credentials->password->c_str(), token);
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        }
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(s.server, auth);
        g_object_unref(auth);
        // Access lets the role see the media, construct lets it have the pipeline built.
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s.server);
    gst_rtsp_mount_points_add_factory(mounts, "/qzrad", factory);   // takes the factory
    g_object_unref(mounts);

    GError *err = nullptr;
    // Here the address is bound, so a port already in use shows up now.
    GSource *src = gst_rtsp_server_create_source(s.server, nullptr, &err);
    if (!src) {
        const std::string why = err ? err->message : "unknown reason";
        if (err) g_error_free(err);
        // A throwing constructor gets no destructor call, so the objects made so far are released
        // by hand.
        g_object_unref(s.server);
        g_main_loop_unref(s.loop);
        g_main_context_unref(s.ctx);
        s.server = nullptr;
        throw RtspError("--rtsp " + o.host + ":" + service + ": cannot listen: " + why);
    }
    s.sourceId = g_source_attach(src, s.ctx);
    g_source_unref(src);
    // With port 0 the system chooses, so the port is read back for url() and port().
    s.boundPort = gst_rtsp_server_get_bound_port(s.server);
    s.thread = std::thread([&s] {
        g_main_context_push_thread_default(s.ctx);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.ctx);
    });
}

// Shuts down in a fixed order: the loop's own thread drops the clients and quits, the join ends
// its use of the state, and only then are the context's leftovers run and the objects released.
RtspServer::~RtspServer() {
    State &s = *s_;
    if (!s.server) return;
    GSource *q = g_idle_source_new();
    g_source_set_callback(q, State::quit, &s, nullptr);
    g_source_attach(q, s.ctx);
    g_source_unref(q);
    if (s.thread.joinable()) s.thread.join();
    // Removed before the leftovers run, so that no new connection is accepted among them.
    if (GSource *listen = g_main_context_find_source_by_id(s.ctx, s.sourceId)) g_source_destroy(listen);
    // What the clients' closing left behind runs once more.
    while (g_main_context_iteration(s.ctx, FALSE)) {
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        // Still set only if no unprepared signal has cleared it by now.
        if (s.appsrc) gst_object_unref(s.appsrc);
        s.appsrc = nullptr;
        s.media = nullptr;
    }
    g_object_unref(s.server);
    g_main_loop_unref(s.loop);
    g_main_context_unref(s.ctx);
}

bool RtspServer::watched() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->appsrc != nullptr;
}

// Copies one image into a GStreamer buffer and queues it. The mutex is held only for the pointer
// and the counters, never during the copy or the push, so callbacks are not held up by it.
void RtspServer::publish(const qzrad::RgbImage &image) {
    State &s = *s_;
    GstElement *src = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.appsrc) return;
        // The extra reference keeps the element alive if its media is unprepared while the image
        // is being copied.
        src = GST_ELEMENT(gst_object_ref(s.appsrc));
    }
    // With two images still queued the new one is discarded and counted; those already queued
    // stay. This bounds both memory and delay.
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(src)) >= 2) {
        // The encoder is behind: this image waits for no one.
        std::lock_guard<std::mutex> lock(s.m);
        ++s.dropped;
        gst_object_unref(src);
        return;
    }
    // GStreamer's RGB rows are padded to a multiple of four bytes: a width of 322 has 966 bytes of
    // pixels and a stride of 968.
    const size_t stride = (static_cast<size_t>(s.width) * 3 + 3) & ~static_cast<size_t>(3);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, stride * static_cast<size_t>(s.height), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // Clears what the copy does not reach: row padding, the pixel added to an odd size, and the
    // rest when an image is smaller than the stream. Larger images are cropped.
    std::memset(map.data, 0, map.size);
    const int w = std::min(image.width, s.width), h = std::min(image.height, s.height);
    for (int y = 0; y < h; ++y)
        std::memcpy(map.data + stride * static_cast<size_t>(y), image.rgb.data() + static_cast<size_t>(y) * image.width * 3,
                    static_cast<size_t>(w) * 3);
    gst_buffer_unmap(buffer, &map);
    const GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(src), buffer);   // takes the buffer
    gst_object_unref(src);
    std::lock_guard<std::mutex> lock(s.m);
    // An image refused by the appsrc, for instance while its media shuts down, counts as neither
    // published nor dropped.
    if (r == GST_FLOW_OK) ++s.published;
}

std::string RtspServer::url() const {
    // A colon in the host means IPv6, which a URL needs in brackets: "::1" becomes "[::1]".
    const std::string host = s_->opt.host.find(':') != std::string::npos ? "[" + s_->opt.host + "]" : s_->opt.host;
    return "rtsp://" + host + ":" + std::to_string(s_->boundPort) + "/qzrad";
}

int RtspServer::port() const { return s_->boundPort; }

uint64_t RtspServer::published() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->published;
}

uint64_t RtspServer::dropped() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->dropped;
}

} // namespace qzrad::live
