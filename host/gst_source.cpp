// The GStreamer frame source: the user's pipeline, our appsink behind it, and
// a pull loop that watches the bus, so that no failure of the pipeline can
// leave next() waiting for a frame that never comes.
#include "qzrad/gst_source.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace qzrad {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for a sample lasts before the bus, the clock and the
// cancel predicate are looked at again.
constexpr GstClockTime kPollNs = 50 * GST_MSECOND;

// Starts GStreamer once for the process, whichever thread comes first. The lambda stores the
// reason instead of throwing, since call_once would take an exception as not done and run it
// again. A failed start is therefore remembered, and later callers get the same Stream error
// without a second attempt.
void initGstreamer() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError *err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            failure = err ? err->message : "unknown reason";
            if (err) g_error_free(err);
        }
    });
    if (!failure.empty()) throw GstError(GstError::Kind::Stream, "gst: GStreamer cannot start: " + failure);
}

// Copies the text into a std::string before g_free, because GLib allocated it. Null caps read
// "nothing", which fits the sentence capsMismatch() builds.
std::string capsText(const GstCaps *caps) {
    if (!caps) return "nothing";
    gchar *t = gst_caps_to_string(caps);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

// %g drops trailing zeros, so 1500 ms reads "1.5 s" and 2000 ms reads "2 s".
std::string seconds(std::chrono::milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

} // namespace

// Holds one reference each to the pipeline, the sink, the bus and a possibly waiting first sample.
// A null pipeline means "not built": teardown() leaves that state behind and nextSample() builds
// again when it finds it.
struct GstSource::State {
    GstSourceOptions opt;
    std::string caps;    // what our appsink accepts
    // 16-bit values in one frame, the two information rows included: 640 x 480 gives 640 * 482 =
    // 308480.
    size_t words = 0;
    GstElement *pipeline = nullptr;
    GstElement *sink = nullptr;
    GstBus *bus = nullptr;
    GstSample *pending = nullptr;   // the first frame, pulled when opening
    // Stays 0 until caps with a positive frame rate arrive; a rate of 0/1 leaves the earlier value
    // alone.
    double capsRate = 0.0;
    // Counts rebuilds begun after a failure, whether or not they succeed. The build in the
    // constructor does not count.
    uint64_t rebuilds = 0;
    // Once set, by the end of the stream or a cancel, next() returns false without touching the
    // pipeline again.
    bool ended = false;

    // Also runs when the GstSource constructor throws after making the State, so a failed opening
    // releases what build() had stored.
    ~State() { teardown(); }

    void log(const std::string &line) const {
        if (opt.log)
            opt.log(line);
        else
            std::fprintf(stderr, "qzrad: gst: %s\n", line.c_str());
    }

    // An empty predicate means that the run cannot be cancelled this way.
    bool cancelled() const { return opt.cancelled && opt.cancelled(); }

    // The pipeline goes to NULL before its last reference is dropped, because GStreamer requires
    // elements to be in that state when they are disposed of; this also stops the streaming
    // threads. Resetting the pointers makes a second call harmless and tells nextSample() to build
    // anew.
    void teardown() {
        if (pending) gst_sample_unref(pending);
        pending = nullptr;
        if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
        if (bus) gst_object_unref(bus);
        if (sink) gst_object_unref(sink);
        if (pipeline) gst_object_unref(pipeline);
        bus = nullptr;
        sink = nullptr;
        pipeline = nullptr;
    }

    // Parses the text with our sink appended and sets it playing. A text
    // that cannot become a pipeline is a MissingElement or Syntax error; a
    // pipeline that refuses to start is a Stream error.
    void build() {
        // The fixed name lets the sink be found after parsing. sync=false hands frames over as
        // they arrive instead of by their timestamps. With drop=false, a full queue of 8 buffers
        // holds the pipeline back rather than losing frames when the reader is slow.
        const std::string text = opt.pipeline + " ! appsink name=qzrad_sink caps=\"" + caps +
                                 "\" sync=false max-buffers=8 drop=false emit-signals=false";
        GError *err = nullptr;
        GstParseContext *ctx = gst_parse_context_new();
        // Without the fatal flag the parser may return a partly built pipeline for a recoverable
        // error. The check below still looks at both results, since either a null pipeline or a
        // set error means failure.
        GstElement *p = gst_parse_launch_full(text.c_str(), ctx, GST_PARSE_FLAG_FATAL_ERRORS, &err);
        if (!p || err) {
            std::string why = err ? err->message : "unknown reason";
            const bool missing = err && err->domain == GST_PARSE_ERROR && err->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT;
            std::string names;
            if (missing) {
                // The context collects the factory names the parser could not find, which the
                // error message alone may not list in full. They are joined as "a", "b"; the list
                // is ours to free.
                gchar **list = gst_parse_context_get_missing_elements(ctx);
                for (gchar **n = list; n && *n; ++n) names += std::string(names.empty() ? "" : ", ") + "\"" + *n + "\"";
                g_strfreev(list);
            }
            // The message and names have been copied by now, so error, pipeline and context can be
            // released once here, ahead of the three throws below.
            if (err) g_error_free(err);
            if (p) gst_object_unref(p);
            gst_parse_context_free(ctx);
            // Our sink refused to link to the last element: caps that
            // cannot be the frame size's, named in the text of the error.
            const std::string handle = "can't handle caps ";
            // The text after this phrase is the caps offered upstream. A message ending in "can't
            // handle caps video/x-raw,format=RGB" yields "video/x-raw,format=RGB" for
            // capsMismatch().
            const size_t at = why.find(handle);
            if (!missing && why.find("qzrad_sink") != std::string::npos && at != std::string::npos)
                throw GstError(GstError::Kind::Caps, capsMismatch(why.substr(at + handle.size())));
            if (missing)
                throw GstError(GstError::Kind::MissingElement,
                               "gst: no element " + (names.empty() ? why : names) +
                                   " in this GStreamer installation (gst-inspect-1.0 lists the elements; is its plugin package installed?)");
            throw GstError(GstError::Kind::Syntax, "gst: the pipeline \"" + opt.pipeline + "\" does not parse: " + why);
        }
        gst_parse_context_free(ctx);
        // From here the State owns the pipeline, so the throws below need no cleanup of their own.
        // The sink and bus lookups return further references, which teardown() drops separately.
        pipeline = p;
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "qzrad_sink");
        bus = gst_element_get_bus(pipeline);
        if (!sink) throw GstError(GstError::Kind::Syntax, "gst: the pipeline \"" + opt.pipeline + "\" does not end in a stream qzrad can take");
        // Success here does not promise frames: a state change may go on asynchronously, and later
        // failures are found by pull() on the bus. After an immediate failure, an error message
        // waiting on the bus names the element and reason, so it is preferred to the general text.
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            if (m) failed(m);   // throws
            throw GstError(GstError::Kind::Stream, "gst: the pipeline \"" + opt.pipeline + "\" does not start");
        }
    }

    // The caps the element in front of our sink offers (those it settled
    // on when it has, else those it could produce).
    std::string offeredCaps() const {
        // Remains "nothing" when the sink pad has no peer. Current caps exist only after
        // negotiation; before that, the query returns what the peer could produce. Both calls
        // return a reference that is released here.
        std::string text = "nothing";
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        if (!pad) return text;
        if (GstPad *peer = gst_pad_get_peer(pad)) {
            GstCaps *c = gst_pad_get_current_caps(peer);
            if (!c) c = gst_pad_query_caps(peer, nullptr);
            text = capsText(c);
            if (c) gst_caps_unref(c);
            gst_object_unref(peer);
        }
        gst_object_unref(pad);
        return text;
    }

    std::string capsMismatch(const std::string &offered) const {
        return "gst: caps do not match: the pipeline offers \"" + offered + "\", qzrad needs \"" + caps + "\" (a " +
               std::to_string(opt.width) + " x " + std::to_string(opt.height) + " image and its two information rows)";
    }

    // Takes ownership of the message. Name, reason and the negotiation verdict are worked out
    // before it is released, since the source object is reached through it. A source often reports
    // failed negotiation as a general stream error with "not-negotiated" just in the debug text,
    // hence the search there. The pipeline must still exist, because offeredCaps() asks the sink's
    // peer.
    [[noreturn]] void failed(GstMessage *m) {
        GError *err = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(m, &err, &debug);
        const std::string element = GST_MESSAGE_SRC(m) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(m)) : "pipeline";
        const std::string why = err ? err->message : "unknown error";
        const bool negotiation = (err && err->domain == GST_STREAM_ERROR && err->code == GST_STREAM_ERROR_FORMAT) ||
                                 (err && err->domain == GST_CORE_ERROR && err->code == GST_CORE_ERROR_NEGOTIATION) ||
                                 (debug && std::strstr(debug, "not-negotiated"));
        if (err) g_error_free(err);
        g_free(debug);
        gst_message_unref(m);
        if (negotiation) throw GstError(GstError::Kind::Caps, capsMismatch(offeredCaps()));
        throw GstError(GstError::Kind::Stream, "gst: " + element + ": " + why);
    }

    // Outcomes that are not errors; failures and timeouts leave pull() as GstError exceptions.
    enum class Pull { Frame, End, Cancelled };

    // Waits for the next sample up to the timeout, watching the bus.
    Pull pull(GstSample *&out) {
        // The deadline is set anew per call, so the timeout limits the wait for one frame and not
        // the whole run. It is tested between polls, so the error can come up to about 50 ms late.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.timeoutS));
        for (;;) {
            if (cancelled()) return Pull::Cancelled;
            // Null means either that the poll ran out or that the stream ended, which the checks
            // below tell apart. A sample already queued is returned before the bus is looked at,
            // so frames that arrived ahead of a failure are still delivered.
            out = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPollNs);
            if (out) return Pull::Frame;
            // An error first: a failing pipeline may also reach EOS.
            if (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) failed(m);
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) return Pull::End;
            if (Clock::now() > deadline) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%g", opt.timeoutS);
                throw GstError(GstError::Kind::Timeout, std::string("gst: no frame from the pipeline within ") + buf +
                                                            " s (--source-timeout); is the camera delivering?");
            }
        }
    }

    // Waits `delay`, asking the cancel predicate; false when cancelled.
    bool pause(std::chrono::milliseconds delay) const {
        // Sleeps in slices of at most 50 ms so that a cancel is noticed soon: 120 ms becomes about
        // 50, 50 and 20. The last check catches a cancel that came during the final slice.
        const auto end = Clock::now() + delay;
        while (Clock::now() < end) {
            if (cancelled()) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), end - Clock::now()));
        }
        return !cancelled();
    }

    // A frame, the end, or a cancel; with reconnect, failures and stalls
    // rebuild the pipeline until one of those comes.
    Pull nextSample(GstSample *&out) {
        // Local, so the backoff starts afresh for the next frame. Within one call it doubles up to
        // the maximum: a first delay of 1 s and a maximum of 5 s give 1, 2, 4, 5, 5 s.
        auto delay = opt.reconnectDelay;
        for (;;) {
            try {
                if (!pipeline) build();
                const Pull p = pull(out);
                if (p == Pull::Frame && delay != opt.reconnectDelay) log("receiving frames again");
                return p;
            } catch (const GstError &e) {
                // Wrong caps, missing elements and syntax errors come from the pipeline text
                // itself, which a rebuild would not change. Stream errors and timeouts go on to
                // the retry.
                if (!opt.reconnect || e.kind == GstError::Kind::Caps || e.kind == GstError::Kind::MissingElement ||
                    e.kind == GstError::Kind::Syntax)
                    throw;
                // The five characters cut off are the "gst: " that opens the messages thrown here;
                // log() writes that prefix itself on stderr.
                log(std::string(e.what()).substr(5) + "; rebuilding the pipeline in " + seconds(delay));
                teardown();
                if (!pause(delay)) return Pull::Cancelled;
                delay = std::min(delay * 2, opt.reconnectDelayMax);
                ++rebuilds;
            }
        }
    }

    // Consumes the sample: it is released on success and before either throw. An error here
    // reaches the caller of next() directly, because copying happens outside the retry loop of
    // nextSample(). The size comes from the options, relying on the sink's caps to admit that size
    // alone.
    void copy(GstSample *sample, std::vector<uint16_t> &frame) {
        GstVideoInfo info;
        GstCaps *c = gst_sample_get_caps(sample);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (!c || !buffer || !gst_video_info_from_caps(&info, c)) {
            gst_sample_unref(sample);
            throw GstError(GstError::Kind::Stream, "gst: a buffer came without video caps");
        }
        if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
            capsRate = static_cast<double>(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info);
        GstVideoFrame vf;
        if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) {
            // Read before the sample is released, since the buffer belongs to it.
            const size_t size = gst_buffer_get_size(buffer);
            gst_sample_unref(sample);
            throw GstError(GstError::Kind::Stream, "gst: a buffer of " + std::to_string(size) + " bytes is not one frame of " +
                                                       std::to_string(words * 2) + " bytes");
        }
        frame.resize(words);
        const size_t rowBytes = static_cast<size_t>(opt.width) * 2;
        const auto *src = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
        const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0));
        auto *dst = reinterpret_cast<uint8_t *>(frame.data());
        // Rows may be padded in memory. GStreamer's usual layout rounds a row up to 4 bytes, so a
        // width of 641 has 1282 bytes of pixels in a stride of 1284 and must be copied row by row.
        // A width of 640 has 1280 in both and goes in one block.
        if (stride == rowBytes) {
            std::memcpy(dst, src, rowBytes * static_cast<size_t>(opt.height + 2));
        } else {
            for (int y = 0; y < opt.height + 2; ++y)
                std::memcpy(dst + rowBytes * static_cast<size_t>(y), src + stride * static_cast<size_t>(y), rowBytes);
        }
        gst_video_frame_unmap(&vf);
        gst_sample_unref(sample);
    }
};

GstSource::GstSource(GstSourceOptions options) : s_(std::make_unique<State>()) {
    State &s = *s_;
    s.opt = std::move(options);
    const GstSourceOptions &o = s.opt;
    // The two information rows come on top of the height, so 65533 is the largest that keeps the
    // full image within 65535 rows.
    if (o.width < 32 || o.height < 32 || o.width > 65535 || o.height > 65533)
        throw std::invalid_argument("frame size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                                    " is outside 32..65535 pixels each way");
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(o.timeoutS > 0.0 && o.timeoutS <= 86400.0)) throw std::invalid_argument("the source timeout must be above 0 and at most 86400 s");
    if (!(o.frameRate >= 0.0 && o.frameRate <= 10000.0)) throw std::invalid_argument("frame rate must be 0..10000 per second");
    if (o.reconnectDelay.count() <= 0 || o.reconnectDelayMax < o.reconnectDelay)
        throw std::invalid_argument("reconnect delays must be positive, the maximum not below the first");
    if (o.pipeline.find_first_not_of(" \t\r\n") == std::string::npos)
        throw GstError(GstError::Kind::Syntax, "gst: the pipeline is empty (e.g. gst:\"v4l2src ! video/x-raw,format=GRAY16_LE\")");
    // For 640 x 480 this ends in width=640,height=482.
    s.caps = "video/x-raw,format=GRAY16_LE,width=" + std::to_string(o.width) + ",height=" + std::to_string(o.height + 2);
    s.words = static_cast<size_t>(o.width) * (static_cast<size_t>(o.height) + 2);
    initGstreamer();
    // Opening reports what the first frame reveals (caps, a stall) at once,
    // before a command has started its outputs; no rebuild here.
    s.build();
    GstSample *first = nullptr;
    // A stream that ends or is cancelled before its first frame is not an error: the source opens
    // and the first next() returns false.
    const State::Pull p = s.pull(first);
    if (p == State::Pull::Frame) {
        s.pending = first;
        GstVideoInfo info;
        GstCaps *c = gst_sample_get_caps(first);
        // Read here as well as in copy(), so that frameRate() can answer before the first next().
        if (c && gst_video_info_from_caps(&info, c) && GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
            s.capsRate = static_cast<double>(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info);
    } else {
        s.ended = true;
    }
}

// Defined here, where State is complete, as the unique_ptr needs the full type to delete it.
GstSource::~GstSource() = default;

bool GstSource::next(std::vector<uint16_t> &frame) {
    State &s = *s_;
    if (s.pending) {
        GstSample *first = s.pending;
        // Cleared before copy(), which releases the sample even when it throws; otherwise
        // teardown() would release it a second time.
        s.pending = nullptr;
        s.copy(first, frame);
        return true;
    }
    if (s.ended) return false;
    GstSample *sample = nullptr;
    const State::Pull p = s.nextSample(sample);
    if (p != State::Pull::Frame) {
        s.ended = true;
        return false;
    }
    s.copy(sample, frame);
    return true;
}

// A rate set in the options wins over the one in the caps. With neither, the result is 0.
double GstSource::frameRate() const { return s_->opt.frameRate > 0 ? s_->opt.frameRate : s_->capsRate; }

std::string GstSource::name() const { return "gst:" + s_->opt.pipeline; }

uint64_t GstSource::rebuilds() const noexcept { return s_->rebuilds; }

std::string GstSource::neededCaps() const { return s_->caps; }

std::string gstreamerVersion() {
    gchar *v = gst_version_string();
    std::string s = v ? v : "GStreamer";
    g_free(v);
    return s;
}

} // namespace qzrad
