// The JSON summary of a run. Each frame's summary goes out to an unnamed
// temporary file as it is made and is spliced into the summary at the end:
// memory stays flat over a long sequence.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_values.hpp"
#include "qzrad/error.hpp"

namespace qzrad {

namespace {

using json_values::json;

// Holds the frames' entries on disk, already indented as elements of the summary's array, so that
// writeTo() can copy them without parsing.
class FrameSpool {
public:
    // tmpfile() removes its file when it is closed. If it fails, the constructor throws and the
    // destructor does not run, so fclose never gets a null pointer.
    FrameSpool() {
        file_ = std::tmpfile();
        if (!file_) fail("cannot make a temporary file for the JSON summary");
    }
    FrameSpool(const FrameSpool &) = delete;
    FrameSpool &operator=(const FrameSpool &) = delete;
    ~FrameSpool() { std::fclose(file_); }

    // The entry as it stands in the summary (dumped with one space of
    // indent, the entries at depth two).
    void add(const json &entry) {
        // The comma goes before each entry but the first, so no entry needs to know whether
        // another follows.
        std::string text = entries_ ? ",\n  " : "\n  ";
        // With the replace handler, invalid UTF-8 in a string becomes the replacement character
        // instead of making dump() throw.
        const std::string dumped = entry.dump(1, ' ', false, json::error_handler_t::replace);
        text.reserve(text.size() + dumped.size() + dumped.size() / 16);
        for (char c : dumped) {
            text += c;
            // Line breaks inside JSON strings are escaped, so each one found here is layout and
            // can take the extra indent.
            if (c == '\n') text += "  ";
        }
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail("temporary file of the JSON summary");
        ++entries_;
    }

    void writeTo(OutputFile &out) {
        if (entries_ == 0) {
            out.write("[]");
            return;
        }
        out.write("[");
        // A stream that was written needs a flush or a reposition before it is read; the seek also
        // returns to the first entry.
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) fail("temporary file of the JSON summary");
        std::vector<char> buf(1 << 16);
        size_t got;
        while ((got = std::fread(buf.data(), 1, buf.size(), file_)) > 0) out.write(buf.data(), got);
        // fread returns 0 both at the end and on an error, so only this check tells a complete
        // copy from a broken one.
        if (std::ferror(file_)) fail("temporary file of the JSON summary");
        out.write("\n ]");
    }

private:
    [[noreturn]] static void fail(const char *what) { throw FileError(std::string(what) + ": " + std::strerror(errno)); }
    std::FILE *file_ = nullptr;
    uint64_t entries_ = 0;
};

class JsonSummary : public Output {
public:
    JsonSummary(const std::string &path, const OutputContext &c) : c_(c), path_(path) {
        // The target is checked (and held) from the start; it is written at the end.
        file_ = std::make_unique<OutputFile>(path_);
    }

    void frame(const FrameOutput &f) override {
        spool_.add(json_values::frameSummary(f, c_));
        // Unlike the frames' entries, the events stay in memory until commit().
        for (const AlarmEvent &e : f.result->events) events_.push_back(json_values::of(e, c_.unit));
    }

    void commit(const RunEnd &end) override {
        // Stands in for the frames' array. find() takes the first match, so the control characters
        // at its ends set it apart from ordinary text in the fields before it.
        static const char *kPlaceholder = "\x01frame_stats\x01";
        json s = json::object();
        s["command"] = c_.command;
        s["width"] = c_.width;
        s["height"] = c_.height;
        s["unit"] = unitSymbol(c_.unit);
        s["emissivity"] = c_.object.emissivity;
        s["reflected"] = c_.object.reflectedC;
        s["distance"] = c_.object.distanceM;
        s["provenance"] = json_values::of(c_.provenance);
        s["calibration_warnings"] = c_.calibrationWarnings;
        s["frames"] = end.frames;
        s["interrupted"] = end.interrupted;
        s["stopped_by"] = end.stoppedBy;
        s["frame_stats"] = kPlaceholder;
        // Moves the events out, so the summary can be composed only once.
        s["events"] = std::move(events_);
        s["alarms_active_at_end"] = end.activeAlarms;
        s["gain_level"] = end.gainLevel;
        s["table_builds"] = end.tableBuilds;
        if (end.uncertaintyInputs) s["uncertainty_inputs"] = json_values::of(*end.uncertaintyInputs);
        const std::string text = s.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
        // The marker as dump() writes it, quotes and escapes included; cutting out that whole
        // length leaves an array as the value, not a string.
        const std::string mark = json(kPlaceholder).dump();
        const size_t at = text.find(mark);
        // Three parts in order: the text before the marker, the spooled array, the text after it.
        // The whole array is never built in memory.
        file_->write(std::string_view(text).substr(0, at));
        spool_.writeTo(*file_);
        file_->write(std::string_view(text).substr(at + mark.size()));
        file_->commit();
    }

private:
    const OutputContext c_;
    std::string path_;
    std::unique_ptr<OutputFile> file_;
    FrameSpool spool_;
    json events_ = json::array();
};

// One JSON object per line: dump() without an indent puts no line break inside an event.
class EventLines : public Output {
public:
    EventLines(const std::string &path, const OutputContext &c) : unit_(c.unit), file_(path) {}

    void frame(const FrameOutput &f) override {
        for (const AlarmEvent &e : f.result->events) file_.write(json_values::of(e, unit_).dump() + "\n");
        // On a direct output someone may be reading along, so alarms are passed on with their
        // frame rather than waiting for the buffer to fill.
        if (file_.direct() && !f.result->events.empty()) file_.flush();
    }
    void commit(const RunEnd &) override { file_.commit(); }

private:
    Unit unit_;
    OutputFile file_;
};

} // namespace

std::unique_ptr<Output> openJsonSummary(const std::string &path, const OutputContext &context) {
    return std::make_unique<JsonSummary>(path, context);
}

std::unique_ptr<Output> openEventLines(const std::string &path, const OutputContext &context) {
    return std::make_unique<EventLines>(path, context);
}

} // namespace qzrad
