// qzrad convert: raw frames to a recording and back, and a recording (or raw
// frames) to temperatures as a float TIFF, CSV or .npy file. The output's
// kind follows its extension; every output is written whole or not at all.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli_checks.h"
#include "commands.h"
#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/recording.hpp"
#include "stream_source.h"
#include "tool_common.h"

namespace qztool {

namespace {

// Filled in by the parser through addConvertCommand and only read by runConvert. An empty calibOut
// means no calibration file was asked for, and a framesLimit of 0 means the whole source is
// converted.
struct ConvertOptions {
    SourceOptions source;
    SetupOptions setup;
    std::string out, calibOut;
    uint64_t framesLimit = 0;
};

enum class Kind { Recording, Raw, Tiff, Csv, Npy };

// Compares a lower-cased copy of the extension, so scan.TIFF and scan.tiff both give Kind::Tiff.
// Each char goes through unsigned char first because std::tolower is undefined for negative
// values. A path without a listed extension throws, so the switch in runConvert only ever sees one
// of the five kinds.
Kind kindOf(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".nc") return Kind::Recording;
    if (ext == ".raw") return Kind::Raw;
    if (ext == ".tif" || ext == ".tiff") return Kind::Tiff;
    if (ext == ".csv") return Kind::Csv;
    if (ext == ".npy") return Kind::Npy;
    throw ToolError("--out " + path + ": the extension says what to write: .nc (recording), .raw (raw frames), "
                    ".tif/.tiff, .csv or .npy (temperatures)");
}

// The header of a little-endian float32 .npy array of `shape`, padded so
// that the data start on a multiple of 64 bytes (format version 1.0).
std::string npyHeader(uint64_t frames, int height, int width) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(frames) + ", " +
                       std::to_string(height) + ", " + std::to_string(width) + "), }";
    // The 10 bytes before the dictionary are the 6-byte magic, two version bytes and the two-byte
    // length; the 1 is the closing newline. For 10 frames of 480x640 the dictionary has 67
    // characters, so total is 78, 50 spaces are added and the header ends at byte 128. The outer
    // remainder keeps an already aligned header from gaining 64 needless spaces.
    const size_t total = 10 + dict.size() + 1;
    dict.append((64 - total % 64) % 64, ' ');
    dict += '\n';
    std::string h = "\x93NUMPY";
    h += '\x01';
    // Appended as a char, because a string literal would end at the zero byte and add nothing.
    h += '\x00';
    // The length goes out low byte first and counts the padding and the newline: 118 is written as
    // 0x76, 0x00.
    h += static_cast<char>(dict.size() & 0xFF);
    h += static_cast<char>(dict.size() >> 8);
    return h + dict;
}

// A NaN or an infinity becomes an empty cell, so the row keeps its number of columns; 36.5 becomes
// 36.5000.
std::string csvNumber(float v) {
    if (!std::isfinite(v)) return "";
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", static_cast<double>(v));
    return b;
}

// Refuses conflicting options first, then opens the source, sets up a camera and runs one loop per
// output kind. The loops share raw and frames through the two lambdas below: nextFrame fills raw,
// temperatures measures it, and the loop adds to frames once the frame is written.
int runConvert(const ConvertOptions &o) {
    checkOutputPath("--out", o.out);
    const Kind kind = kindOf(o.out);
    if (o.source.simulate) throw ToolError("convert takes --frames FILE or --recording FILE; record the simulated core with qzrad record");
    if (o.source.loop) throw ToolError("--loop: convert reads its input once");
    if (!o.calibOut.empty() && kind != Kind::Raw) throw ToolError("--calib-out goes with raw frames (--out FILE.raw)");
    if (kind == Kind::Raw && (!o.source.correction.path.empty() || o.source.correction.offsetUpdate > 0))
        throw ToolError("--correction and --offset-update go with what convert measures or records; raw frames (--out FILE.raw) "
                        "stay as the camera gave them");
    try {
        // Both targets are tried before the source is opened, so a bad path is reported before any
        // frame is read.
        qzrad::checkWritable(o.out);
        if (!o.calibOut.empty()) qzrad::checkWritable(o.calibOut);
    } catch (const qzrad::FileError &e) {
        throw ToolError(std::string("--out: ") + e.what());
    }
    Stream stream = openStream(o.source);
    const int w = stream.width, h = stream.height;
    // Regions, isotherms and rules given are checked before the first frame
    // (a recording written here keeps them).
    const Setup setup = streamSetup(o.setup, stream);
    // The camera is built for every kind, raw output included, since stream.prepare and the
    // provenance need one. The provenance is taken after setUp so that it describes the camera as
    // configured.
    qzrad::Camera camera(stream.calibration, w, h);
    stream.setUp(camera);
    qzrad::Provenance provenance = stream.withRecording(qzrad::provenanceOf(camera, qzrad::Unit::Celsius, "qzrad convert"));
    qzrad::addSetupProvenance(provenance, setup.session, camera, qzrad::Unit::Celsius);
    const std::optional<uint64_t> size = stream.source->size();
    // Becomes the number of frames expected. A source of 100 frames gives 30 with a limit of 30
    // and 100 with a limit of 500; a source of unknown length gives the limit, or 0 without one.
    // Only the .npy case depends on it, because its header states the shape before the data are
    // written.
    uint64_t count = size ? *size : 0;
    if (o.framesLimit && (!size || o.framesLimit < count)) count = o.framesLimit;
    if (kind == Kind::Npy && count == 0) throw ToolError("--out .npy needs a source of known length (a file or a recording)");

    std::vector<uint16_t> raw;
    uint64_t frames = 0;
    // Returns false at the limit or at the end of the source. The limit is tested before the read,
    // so no frame beyond it is taken from the source. The camera is prepared after each read and
    // before temperatures pushes that frame.
    auto nextFrame = [&]() {
        if (o.framesLimit && frames >= o.framesLimit) return false;
        if (!stream.next(raw)) return false;
        stream.prepare(camera);
        return true;
    };
    // Pushes the frame that nextFrame has just read, so call it once per successful nextFrame; a
    // second call would push the same frame again.
    auto temperatures = [&]() -> const std::vector<float> & {
        try {
            camera.push(raw);
        } catch (const qzrad::Error &e) {
            // Only a refusal of the first frame gets the hint about the frame size. Once a frame
            // has gone through, the library's error passes on unchanged.
            if (frames != 0) throw;
            throw ToolError(std::string(e.what()) + "; is the frame really " + std::to_string(w) + "x" + std::to_string(h) + "?", 2);
        }
        return camera.temperatureMap();
    };
    try {
        switch (kind) {
        case Kind::Recording: {
            qzrad::RecordingSetup rs = stream.recordingSetupOf();
            // For a stream without a recorded setup the command line's setup documents, unit and
            // percentiles are stored; otherwise those in the recording's own setup stay.
            if (!stream.recordingSetup) {
                rs.measurementSetup = setupDocuments(o.setup);
                rs.unit = o.setup.unit;
                rs.percentiles = o.setup.percentiles;
            }
            rs.provenance = provenance;
            rs.source = stream.description;
            rs.history = "qzrad convert --out " + shellWord(o.out);
            rs.temperature = rs.uncertainty = false;
            // Written beside the target and renamed over it when complete.
            const std::string partial = o.out + ".partial";
            {
                // The inner scope destroys the writer before the rename, so the file is closed
                // when it takes its final name.
                qzrad::RecordingWriter writer(partial, rs);
                while (nextFrame()) {
                    // A recording's frames keep their recorded times. Otherwise the time follows
                    // from the frame number: frame 45 at 30 frames/s gets 1.5, and without a rate
                    // it gets 45.
                    const double t = stream.recorded ? stream.recorded->recording().times()[stream.recorded->index()]
                                     : stream.frameRate > 0 ? static_cast<double>(frames) / stream.frameRate
                                                            : static_cast<double>(frames);
                    writer.append(raw.data(), raw.size(), t, stream.hostParamValues());
                    ++frames;
                }
                writer.close();
            }
            std::error_code ec;
            std::filesystem::rename(partial, o.out, ec);
            if (ec) throw ToolError("cannot write " + o.out + ": " + ec.message());
            break;
        }
        case Kind::Raw: {
            if (stream.correction)
                std::fprintf(stderr, "qzrad: warning: %s holds the raw grays without the recording's correction; measure them with "
                             "--correction FILE\n", o.out.c_str());
            qzrad::OutputFile out(o.out);
            while (nextFrame()) {
                // The samples are 16-bit, hence two bytes per element; they are written in memory
                // order with no header between frames.
                out.write(raw.data(), raw.size() * 2);
                ++frames;
            }
            // The calibration is written and committed before the raw file is, so a failure here
            // throws while the raw output is still uncommitted.
            if (!o.calibOut.empty()) {
                qzrad::OutputFile calib(o.calibOut);
                calib.write(stream.calibration.bytes().data(), stream.calibration.bytes().size());
                calib.commit();
            }
            out.commit();
            break;
        }
        case Kind::Tiff: {
            qzrad::TiffOptions to;
            to.provenance = provenance;
            qzrad::FloatTiffWriter tiff(o.out, w, h, to);
            while (nextFrame()) {
                tiff.writeFrame(temperatures());
                ++frames;
            }
            tiff.commit();
            break;
        }
        case Kind::Csv: {
            qzrad::OutputFile out(o.out);
            out.write(qzrad::provenanceComments(provenance));
            std::string head = "frame,y";
            // A width of 3 gives the heading frame,y,x0_C,x1_C,x2_C, which matches the cells
            // written for each image row below.
            for (int x = 0; x < w; ++x) head += ",x" + std::to_string(x) + "_C";
            out.write(head + "\n");
            while (nextFrame()) {
                const std::vector<float> &map = temperatures();
                for (int y = 0; y < h; ++y) {
                    std::string line = std::to_string(frames) + "," + std::to_string(y);
                    // The cast widens the index before the multiplication, so it is not computed
                    // in int.
                    for (int x = 0; x < w; ++x) line += "," + csvNumber(map[static_cast<size_t>(y) * w + x]);
                    out.write(line + "\n");
                }
                ++frames;
            }
            out.commit();
            break;
        }
        case Kind::Npy: {
            qzrad::OutputFile out(o.out);
            out.write(npyHeader(count, h, w));
            // The count is tested first, so the loop stops without reading a frame the header has
            // no room for.
            while (frames < count && nextFrame()) {
                const std::vector<float> &map = temperatures();
                out.write(map.data(), map.size() * sizeof(float));
                ++frames;
            }
            // The header already promises count frames, so a source that ends early must throw
            // before the commit.
            if (frames != count) throw ToolError("the source ended after " + std::to_string(frames) + " of " + std::to_string(count) + " frames");
            out.commit();
            break;
        }
        }
    } catch (const qzrad::FileError &e) {
        // Only the recording case makes this file. The result of the removal is ignored because
        // the failure worth reporting is the one already caught.
        std::error_code ec;
        std::filesystem::remove(o.out + ".partial", ec);
        throw ToolError(e.what());
    } catch (const qzrad::RecordingError &e) {
        throw ToolError(e.what());
    }
    if (frames == 0) throw ToolError("no frames in " + stream.source->name());
    std::fprintf(stderr, "qzrad convert: %s from %s to %s\n", qzrad::counted(frames, "frame").c_str(),
                 stream.description.c_str(), o.out.c_str());
    return 0;
}

} // namespace

CLI::App *addConvertCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App *c = app.add_subcommand("convert", "raw frames to a recording and back; a recording to temperatures (TIFF, CSV, .npy)");
    addSourceOptions(c, o->source);
    addSetupOptions(c, o->setup);
    c->add_option("--out", o->out,
                  "output, by its extension: FILE.nc a recording, FILE.raw raw frames, FILE.tif(f) 32-bit float TIFF pages, "
                  "FILE.csv a row per image row, FILE.npy a float32 array (frames, height, width); temperatures in degC with "
                  "the object parameters given or recorded")
        ->required();
    c->add_option("--calib-out", o->calibOut, "with FILE.raw: also write the calibration block to this file");
    c->add_option("--frames-limit", o->framesLimit, "convert at most N frames")->transform(wholeIn(1, 1000000000000LL));
    // Parsing only stores the work in run; the caller starts it later. The lambdas hold the shared
    // pointer by value, which keeps the options alive after this function returns, while run is
    // held by reference and must outlive the parsing.
    c->callback([o, &run] {
        o->source.pace = false;   // --fps states the rate; convert goes as fast as it can
        run = [o] { return runConvert(*o); };
    });
    return c;
}

} // namespace qztool
