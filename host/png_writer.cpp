// PNG files of rendered images, with their provenance as text chunks.
#include "qzrad/image.hpp"

#include "drawing.hpp"

#include "qzrad/error.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <libdeflate.h>
#include <png.h>

namespace qzrad {

namespace {

// libpng reports errors by longjmp; the encoder below keeps no C++ object
// with a destructor between setjmp and the libpng calls, and the encoded
// bytes go to memory first, so every file error is handled in C++ after it.
struct PngErrors {
    // A fixed array, so the error handler can fill it without allocating; longer messages are cut
    // to 255 characters.
    char message[256] = "";
};

// libpng requires that an error handler does not return, so this one stores the message and jumps
// back to the setjmp in encode().
void onPngError(png_structp png, png_const_charp msg) {
    auto *e = static_cast<PngErrors *>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", msg);
    png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}

// libpng's write callback: the I/O pointer is the output vector that encode() registered, and each
// piece is appended to it.
void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void noFlush(png_structp) {}

// Chooses the chunk type in writePng(); an empty string counts as ASCII.
bool isAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The image data as one zlib stream: each row behind its filter byte (0,
// none: false-colour pictures are runs of few colours, where row filters
// gain little), deflated by libdeflate at its fastest level, in about half
// of zlib's time at its fastest and to a smaller stream.
std::vector<uint8_t> imageData(const RgbImage &img) {
    const size_t row = static_cast<size_t>(img.width) * 3 + 1, rows = static_cast<size_t>(img.height), size = row * rows;
    const std::unique_ptr<uint8_t[]> raw(new uint8_t[size]);
    for (size_t y = 0; y < rows; ++y) {
        raw[y * row] = 0;
        std::memcpy(&raw[y * row + 1], &img.rgb[y * (row - 1)], row - 1);
    }
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> c(libdeflate_alloc_compressor(1),
                                                                                       libdeflate_free_compressor);
    if (!c) throw std::bad_alloc();
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c.get(), size));
    const size_t n = libdeflate_zlib_compress(c.get(), raw.get(), size, z.data(), z.size());
    if (n == 0) throw std::logic_error("PNG image data larger than their compression bound");
    z.resize(n);
    return z;
}

// Returns false with errors.message set when libpng fails.
bool encode(const RgbImage &img, png_text *texts, int ntext, std::vector<uint8_t> *out, PngErrors *errors,
            const std::vector<uint8_t> &idat) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, errors, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(errors->message, sizeof errors->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(errors->message, sizeof errors->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (ntext > 0) png_set_text(png, info, texts, ntext);
    // libpng writes the signature, the header and the text chunks; the
    // image data, already compressed, go in one IDAT chunk (at most 2^31 - 1
    // bytes, far above any frame's), then the end chunk.
    png_write_info(png, info);
    if (idat.size() > PNG_UINT_31_MAX) png_error(png, "image data too large for a PNG chunk");
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat.data(), idat.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

namespace detail {

std::vector<uint8_t> encodePng(const RgbImage &image, const Provenance &text, const std::string &what) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
        throw std::invalid_argument(what + ": image size does not match its pixels");
    for (const ProvenanceField &f : text) {
        bool ok = !f.key.empty() && f.key.size() <= 79 && f.key.front() != ' ' && f.key.back() != ' ';
        for (unsigned char c : f.key) ok = ok && c >= 0x20 && c != 0x7F && c < 0x80;
        if (!ok) throw std::invalid_argument("PNG text key '" + f.key + "': needs 1 to 79 printable characters");
    }
    // Plain text chunks where the value is ASCII, international (UTF-8) ones
    // otherwise.
    std::vector<std::string> values;
    for (const ProvenanceField &f : text) values.push_back(f.value.text());
    std::vector<png_text> texts(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        std::memset(&texts[i], 0, sizeof texts[i]);
        texts[i].compression = isAscii(values[i]) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = const_cast<char *>(text[i].key.c_str());
        texts[i].text = const_cast<char *>(values[i].c_str());
        texts[i].text_length = values[i].size();
    }
    const std::vector<uint8_t> idat = imageData(image);
    std::vector<uint8_t> bytes;
    bytes.reserve(idat.size() + 4096);
    PngErrors errors;
    if (!encode(image, texts.data(), static_cast<int>(texts.size()), &bytes, &errors, idat))
        throw FileError("cannot write " + what + ": " + errors.message);
    return bytes;
}

} // namespace detail

void writePng(const std::string &path, const RgbImage &image, const Provenance &text) {
    const std::vector<uint8_t> bytes = detail::encodePng(image, text, "PNG " + path);
    OutputFile out(path);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

// Reads the file into memory and parses it twice: the simplified libpng interface gives the pixels
// but no text chunks, so the full interface then collects those from the same bytes.
PngFile readPng(const std::string &path) {
    PngFile f;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) throw FileError("cannot read PNG " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // The error flag has to be read before fclose, after which fp may not be used.
    const bool readError = std::ferror(fp) != 0;
    std::fclose(fp);
    if (readError) throw FileError("cannot read PNG " + path);

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        throw FileError("cannot read PNG " + path + ": " + img.message);
    // Asks for 8-bit RGB whatever the file stores, so grey or palette images are converted too. It
    // must be set before PNG_IMAGE_SIZE, which depends on the format.
    img.format = PNG_FORMAT_RGB;
    f.image.width = static_cast<int>(img.width);
    f.image.height = static_cast<int>(img.height);
    f.image.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, f.image.rgb.data(), 0, nullptr)) {
        std::string msg = img.message;
        png_image_free(&img);
        throw FileError("cannot read PNG " + path + ": " + msg);
    }

    // The text chunks (before and after the image data), through the full
    // reading interface.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A read position in the bytes already loaded; the callback below copies from there and moves
    // it on.
    struct Reader {
        const std::vector<uint8_t> *bytes;
        size_t pos;
    } reader{&bytes, 0};
    volatile bool ok = png && info;
    // A libpng error in the block below jumps back here and clears ok, so the block is skipped,
    // the structs are destroyed and the function throws. ok is volatile to keep its value defined
    // across the jump.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    if (ok) {
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, size_t len) {
            auto *r = static_cast<Reader *>(png_get_io_ptr(p));
            // Stops a damaged file from reading past the end of the buffer; png_error does not
            // return.
            if (r->pos + len > r->bytes->size()) png_error(p, "truncated");
            std::memcpy(data, r->bytes->data() + r->pos, len);
            r->pos += len;
        });
        // Reads the whole file up to its end chunk, so text stored after the image data is found
        // as well.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_textp t = nullptr;
        const int count = png_get_text(png, info, &t, nullptr);
        // t belongs to info, so keys and values are copied out before the structs are destroyed.
        // International chunks keep their length in itxt_length, the other kinds in text_length.
        for (int i = 0; i < count; ++i)
            f.text.push_back({t[i].key, std::string(t[i].text, t[i].compression >= PNG_ITXT_COMPRESSION_NONE ? t[i].itxt_length : t[i].text_length)});
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) throw FileError("cannot read the text of PNG " + path);
    return f;
}

} // namespace qzrad
