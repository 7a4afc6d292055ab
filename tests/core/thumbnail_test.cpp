// Thumbnails of pictures made here, in every decoded format, through the public entry point.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "dwen/core/uploads.hpp"

namespace uploads = dwen::core::uploads;
using Bytes = std::vector<std::uint8_t>;

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Four quadrants of distinct colours: a swapped channel, a flipped row order or a mirrored
// row each show up at a sampled point.
constexpr std::array<Rgb, 4> quadrant_colours = {
    Rgb{220, 30, 30}, Rgb{30, 200, 40}, Rgb{40, 50, 210}, Rgb{128, 128, 128}};
constexpr std::array<Rgb, 4> grey_quadrants = {Rgb{30, 30, 30}, Rgb{90, 90, 90}, Rgb{160, 160, 160},
                                               Rgb{230, 230, 230}};

int quadrant(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
}

struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::array<Rgb, 4> colours = quadrant_colours;

    Rgb at(std::uint32_t x, std::uint32_t y) const { return colours[quadrant(x, y, width, height)]; }
    Bytes rgb() const {
        Bytes out;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const Rgb c = at(x, y);
                out.insert(out.end(), c.begin(), c.end());
            }
        return out;
    }
};

void put16le(Bytes &b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes &b, std::uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put32be(Bytes &b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Encoders, each the plain use of its library or of the format's definition.

Bytes png_of(const Picture &p, png_uint_32 format = PNG_FORMAT_RGB) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = format;
    Bytes pixels;
    const bool linear = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
    const bool colour = (format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) != 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            const std::size_t n = colour ? 3 : 1;
            for (std::size_t i = 0; i < n; ++i) {
                if (linear) {
                    const std::uint16_t v = static_cast<std::uint16_t>(c[i] * 257);
                    pixels.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    pixels.push_back(static_cast<std::uint8_t>(v >> 8));
                } else {
                    pixels.push_back(c[i]);
                }
            }
            if (alpha) pixels.push_back(255);
        }
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
    Bytes out(size);
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    out.resize(size);
    return out;
}

// Low-level writes for what the simplified writer cannot make: 16-bit grey without gamma
// information, and an interlaced palette picture.
Bytes png_lowlevel(const Picture &p, int depth, int colour_type, bool interlace) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto *o = static_cast<Bytes *>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, p.width, p.height, depth, colour_type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4];
    for (int i = 0; i < 4; ++i) palette[i] = {p.colours[i][0], p.colours[i][1], p.colours[i][2]};
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
    png_write_info(png, info);
    std::vector<Bytes> rows(p.height);
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (colour_type == PNG_COLOR_TYPE_PALETTE) {
                rows[y].push_back(static_cast<std::uint8_t>(quadrant(x, y, p.width, p.height)));
            } else {
                const std::uint8_t g = p.at(x, y)[0];
                rows[y].push_back(g), rows[y].push_back(g);  // big-endian 16-bit g * 257
            }
        }
        pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
Bytes png16_grey_of(const Picture &p) { return png_lowlevel(p, 16, PNG_COLOR_TYPE_GRAY, false); }
Bytes png_palette_interlaced_of(const Picture &p) { return png_lowlevel(p, 8, PNG_COLOR_TYPE_PALETTE, true); }

Bytes jpeg_of(const Picture &p, bool grey = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row;
    while (info.next_scanline < info.image_height) {
        row.clear();
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, info.next_scanline);
            if (grey) row.push_back(c[0]);
            else row.insert(row.end(), c.begin(), c.end());
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

int gif_write(GifFileType *gif, const GifByteType *data, int n) {
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// screen: the logical screen; the picture is one frame at (left, top).
Bytes gif_of(const Picture &p, int screen_w = 0, int screen_h = 0, int left = 0, int top = 0,
             bool interlace = false) {
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, gif_write, &error);
    GifColorType colours[4];
    for (int i = 0; i < 4; ++i) colours[i] = {p.colours[i][0], p.colours[i][1], p.colours[i][2]};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen_w ? screen_w : static_cast<int>(p.width),
                      screen_h ? screen_h : static_cast<int>(p.height), 2, 0, map);
    EGifPutImageDesc(gif, left, top, static_cast<int>(p.width), static_cast<int>(p.height), interlace, nullptr);
    std::vector<GifPixelType> line(p.width);
    auto write_row = [&](std::uint32_t y) {
        for (std::uint32_t x = 0; x < p.width; ++x)
            line[x] = static_cast<GifPixelType>(quadrant(x, y, p.width, p.height));
        EGifPutLine(gif, line.data(), static_cast<int>(p.width));
    };
    if (interlace) {
        const std::uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (std::uint32_t y = start[pass]; y < p.height; y += step[pass]) write_row(y);
    } else {
        for (std::uint32_t y = 0; y < p.height; ++y) write_row(y);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

Bytes webp_of(const Picture &p) {
    const Bytes rgb = p.rgb();
    std::uint8_t *data = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(p.width),
                                                   static_cast<int>(p.height), static_cast<int>(p.width * 3), &data);
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

Bytes tiff_of(const Picture &p, int bits = 8) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("dwen-thumb-" + std::to_string(::getpid()) + "-" + std::to_string(bits) + ".tif");
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    Bytes row;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        row.clear();
        for (std::uint32_t x = 0; x < p.width; ++x)
            for (std::uint8_t c : p.at(x, y)) {
                if (bits == 16) {
                    const std::uint16_t v = static_cast<std::uint16_t>(c * 257);
                    row.push_back(static_cast<std::uint8_t>(v & 0xFF));  // native order: little-endian host
                    row.push_back(static_cast<std::uint8_t>(v >> 8));
                } else {
                    row.push_back(c);
                }
            }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

// A BMP info header and pixels: 24-bit bottom-up, 8-bit with a palette, or 32-bit with bit
// fields stored top-down.
Bytes dib_of(const Picture &p, int bpp, bool top_down, bool icon) {
    Bytes b;
    const std::uint32_t header = bpp == 32 ? 108 : 40;
    put32le(b, header);
    put32le(b, p.width);
    const std::uint32_t h = icon ? p.height * 2 : p.height;
    put32le(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    put16le(b, 1);
    put16le(b, static_cast<std::uint32_t>(bpp));
    put32le(b, bpp == 32 ? 3 : 0);  // BI_BITFIELDS for 32 bits
    put32le(b, 0);
    put32le(b, 2835);
    put32le(b, 2835);
    put32le(b, bpp == 8 ? 4 : 0);
    put32le(b, 0);
    if (bpp == 32) {
        // Bit fields A8 R8 G8 B8 stored as 0xRRGGBB00 in little-endian words: red in the top byte.
        put32le(b, 0xFF000000);
        put32le(b, 0x00FF0000);
        put32le(b, 0x0000FF00);
        put32le(b, 0x000000FF);
        while (b.size() < header) b.push_back(0);
    }
    if (bpp == 8) {
        for (const Rgb &c : p.colours) {
            b.push_back(c[2]), b.push_back(c[1]), b.push_back(c[0]), b.push_back(0);
        }
    }
    const std::size_t stride = ((p.width * bpp + 31) / 32) * 4;
    for (std::uint32_t r = 0; r < p.height; ++r) {
        const std::uint32_t y = top_down ? r : p.height - 1 - r;
        Bytes row;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            if (bpp == 8) row.push_back(static_cast<std::uint8_t>(quadrant(x, y, p.width, p.height)));
            else if (bpp == 24) row.push_back(c[2]), row.push_back(c[1]), row.push_back(c[0]);
            else row.push_back(0), row.push_back(c[2]), row.push_back(c[1]), row.push_back(c[0]);
        }
        row.resize(stride, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    if (icon) {
        b.resize(b.size() + ((p.width + 31) / 32) * 4 * p.height, 0);  // AND mask
    }
    return b;
}

Bytes bmp_of(const Picture &p, int bpp, bool top_down = false) {
    const Bytes dib = dib_of(p, bpp, top_down, false);
    const std::uint32_t header = bpp == 32 ? 108 : 40;
    Bytes b = {'B', 'M'};
    put32le(b, static_cast<std::uint32_t>(14 + dib.size()));
    put32le(b, 0);
    put32le(b, 14 + header + (bpp == 8 ? 16 : 0));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

Bytes ico_of(const Picture &p, bool png_inside) {
    const Picture small{16, 16, p.colours};
    const Bytes tiny = dib_of(small, 24, false, true);
    const Bytes big = png_inside ? png_of(p) : dib_of(p, 24, false, true);
    Bytes b;
    put16le(b, 0);
    put16le(b, 1);
    put16le(b, 2);
    auto entry = [&](std::uint32_t w, std::uint32_t h, std::size_t size, std::size_t offset) {
        b.push_back(static_cast<std::uint8_t>(w & 0xFF));
        b.push_back(static_cast<std::uint8_t>(h & 0xFF));
        b.push_back(0), b.push_back(0);
        put16le(b, 1);
        put16le(b, 24);
        put32le(b, static_cast<std::uint32_t>(size));
        put32le(b, static_cast<std::uint32_t>(offset));
    };
    entry(16, 16, tiny.size(), 6 + 32);
    entry(p.width, p.height, big.size(), 6 + 32 + tiny.size());
    b.insert(b.end(), tiny.begin(), tiny.end());
    b.insert(b.end(), big.begin(), big.end());
    return b;
}

Bytes pnm_of(const Picture &p, char kind) {
    std::string head = std::string("P") + kind + "\n# made in a test\n" + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "\n";
    if (kind == '5') head += "65535\n";
    else head += "255\n";
    Bytes b = text_bytes(head);
    std::string ascii;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            if (kind == '6') b.insert(b.end(), c.begin(), c.end());
            else if (kind == '5') b.push_back(c[0]), b.push_back(c[0]);  // 16-bit big-endian, c*257
            else ascii += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        }
    b.insert(b.end(), ascii.begin(), ascii.end());
    return b;
}

Bytes pam_of(const Picture &p) {
    Bytes b = text_bytes("P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            b.insert(b.end(), c.begin(), c.end());
            b.push_back(100);
        }
    return b;
}

Bytes farbfeld_of(const Picture &p) {
    Bytes b = text_bytes("farbfeld");
    put32be(b, p.width);
    put32be(b, p.height);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            for (std::uint8_t c : p.at(x, y)) b.push_back(c), b.push_back(c);
            b.push_back(0xFF), b.push_back(0xFF);
        }
    return b;
}

// Radiance RGBE with exponent 128 (a mantissa m stands for m / 256); run-length coded scanlines
// when `rle`, written as literal stretches of at most 128 bytes per plane.
Bytes hdr_of(const Picture &p, bool rle) {
    Bytes b = text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(p.height) + " +X " +
                         std::to_string(p.width) + "\n");
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::vector<std::array<std::uint8_t, 4>> scan;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            scan.push_back({c[0], c[1], c[2], 128});
        }
        if (!rle) {
            for (const auto &px : scan) b.insert(b.end(), px.begin(), px.end());
            continue;
        }
        b.push_back(2), b.push_back(2), b.push_back(static_cast<std::uint8_t>(p.width >> 8)),
            b.push_back(static_cast<std::uint8_t>(p.width & 0xFF));
        for (int c = 0; c < 4; ++c) {
            for (std::uint32_t x = 0; x < p.width;) {
                const std::uint32_t n = std::min<std::uint32_t>(x == 0 ? 127 : 128, p.width - x);
                // A run for the first stretch, literals after: both forms get read.
                if (x == 0 && n >= 2 && scan[0][c] == scan[n - 1][c]) {
                    b.push_back(static_cast<std::uint8_t>(128 + n));
                    b.push_back(scan[0][c]);
                } else {
                    b.push_back(static_cast<std::uint8_t>(n));
                    for (std::uint32_t k = 0; k < n; ++k) b.push_back(scan[x + k][c]);
                }
                x += n;
            }
        }
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// Reading the thumbnail back

struct Jpeg {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Jpeg read_jpeg(const Bytes &bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Jpeg out{info.output_width, info.output_height, Bytes(std::size_t{info.output_width} * info.output_height * 3)};
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t{info.output_scanline} * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

Bytes thumb_bytes(const uploads::ImageInfo &info) {
    EXPECT_TRUE(info.thumb.has_value());
    if (!info.thumb) return {};
    EXPECT_TRUE(info.thumb->starts_with("data:image/jpeg;base64,"));
    auto decoded = uploads::decode_data_url(*info.thumb);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return {};
    EXPECT_EQ(decoded->first, "image/jpeg");
    return decoded->second;
}

// The encoder settings, read from the markers: the quality from the first luminance table
// entry (16 scaled: 6 at 80, 13 at 60, 18 at 45), baseline, JFIF, every component 1×1.
struct JpegShape {
    int quality = 0;
    bool baseline = false;
    bool jfif = false;
    bool full_chroma = false;
};

JpegShape jpeg_shape(const Bytes &b) {
    JpegShape s;
    for (std::size_t i = 2; i + 4 < b.size();) {
        if (b[i] != 0xFF) break;
        const std::uint8_t marker = b[i + 1];
        const std::size_t length = std::size_t{b[i + 2]} << 8 | b[i + 3];
        const std::size_t body = i + 4;
        if (marker == 0xE0 && length >= 7 && std::memcmp(&b[body], "JFIF\0", 5) == 0) s.jfif = true;
        if (marker == 0xDB && (b[body] & 0x0F) == 0) {
            const int dc = b[body + 1];
            s.quality = dc == 6 ? 80 : dc == 13 ? 60 : dc == 18 ? 45 : -dc;
        }
        if (marker == 0xC0) {
            s.baseline = true;
            const int components = b[body + 5];
            s.full_chroma = components == 3;
            for (int c = 0; c < components; ++c) s.full_chroma &= b[body + 6 + c * 3 + 1] == 0x11;
        }
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return s;
}

void expect_near(Rgb got, Rgb want, int tolerance, const std::string &where) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], tolerance) << where << " channel " << c;
    }
}

struct FormatCase {
    const char *name;
    std::function<Bytes(const Picture &)> make;
    std::array<Rgb, 4> colours = quadrant_colours;
    int tolerance = 12;
};

TEST(Thumbnail, EveryFormatDecodes) {
    const std::vector<FormatCase> formats = {
        {"png rgb", [](const Picture &p) { return png_of(p); }},
        {"png rgba", [](const Picture &p) { return png_of(p, PNG_FORMAT_RGBA); }},
        {"png grey 16-bit", [](const Picture &p) { return png16_grey_of(p); }, grey_quadrants},
        {"png palette interlaced", [](const Picture &p) { return png_palette_interlaced_of(p); }},
        {"jpeg", [](const Picture &p) { return jpeg_of(p); }},
        {"jpeg grey", [](const Picture &p) { return jpeg_of(p, true); }, grey_quadrants},
        {"gif", [](const Picture &p) { return gif_of(p); }},
        {"gif interlaced", [](const Picture &p) { return gif_of(p, 0, 0, 0, 0, true); }},
        {"webp lossless", [](const Picture &p) { return webp_of(p); }},
        {"tiff 8-bit", [](const Picture &p) { return tiff_of(p); }},
        {"tiff 16-bit", [](const Picture &p) { return tiff_of(p, 16); }},
        {"bmp 24-bit", [](const Picture &p) { return bmp_of(p, 24); }},
        {"bmp 8-bit palette", [](const Picture &p) { return bmp_of(p, 8); }},
        {"bmp 32-bit fields top-down", [](const Picture &p) { return bmp_of(p, 32, true); }},
        {"ico with bmp", [](const Picture &p) { return ico_of(p, false); }},
        {"ico with png", [](const Picture &p) { return ico_of(p, true); }},
        {"ppm binary", [](const Picture &p) { return pnm_of(p, '6'); }},
        {"ppm ascii", [](const Picture &p) { return pnm_of(p, '3'); }},
        {"pgm 16-bit", [](const Picture &p) { return pnm_of(p, '5'); }, grey_quadrants},
        {"pam rgba", [](const Picture &p) { return pam_of(p); }},
        {"farbfeld", [](const Picture &p) { return farbfeld_of(p); }},
        {"hdr flat", [](const Picture &p) { return hdr_of(p, false); }},
        {"hdr run-length", [](const Picture &p) { return hdr_of(p, true); }},
    };
    // 100 × 50 stays as it is; 600 × 300 becomes 400 × 200.
    for (const auto [w, h, tw, th] : {std::array<std::uint32_t, 4>{100, 50, 100, 50}, {600, 300, 400, 200}}) {
        for (const auto &f : formats) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            const Picture picture{w, h, f.colours};
            const auto info = uploads::make_thumbnail(f.make(picture));
            ASSERT_EQ(info.width, w);
            ASSERT_EQ(info.height, h);
            const Bytes jpeg = thumb_bytes(info);
            ASSERT_FALSE(jpeg.empty());
            EXPECT_LE(jpeg.size(), uploads::max_thumbnail_bytes);
            const auto shape = jpeg_shape(jpeg);
            EXPECT_EQ(shape.quality, 80);
            EXPECT_TRUE(shape.baseline);
            EXPECT_TRUE(shape.jfif);
            EXPECT_TRUE(shape.full_chroma);
            const Jpeg thumb = read_jpeg(jpeg);
            ASSERT_EQ(thumb.width, tw);
            ASSERT_EQ(thumb.height, th);
            for (int q = 0; q < 4; ++q) {
                const std::uint32_t x = (q % 2 == 0 ? 1 : 3) * tw / 4;
                const std::uint32_t y = (q < 2 ? 1 : 3) * th / 4;
                expect_near(thumb.at(x, y), f.colours[static_cast<std::size_t>(q)], f.tolerance,
                            "quadrant " + std::to_string(q));
            }
        }
    }
}

TEST(Thumbnail, SidesKeepTheAspectRatio) {
    struct SideCase {
        std::uint32_t w, h, tw, th;
    };
    const std::vector<SideCase> sides = {
        {4000, 1000, 400, 100}, {1000, 4000, 100, 400}, {401, 401, 400, 400},
        {400, 400, 400, 400},   {5000, 3, 400, 1},      {1, 1, 1, 1},
    };
    for (const auto &c : sides) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto info = uploads::make_thumbnail(png_of(Picture{c.w, c.h}));
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        const Jpeg thumb = read_jpeg(thumb_bytes(info));
        EXPECT_EQ(thumb.width, c.tw);
        EXPECT_EQ(thumb.height, c.th);
    }
}

// Noise does not compress, so the first attempts are too big and the ladder goes down: to a
// lower quality, then to a smaller side, and finally to no thumbnail at all.
TEST(Thumbnail, JpegLadder) {
    auto noise = [](std::uint32_t w, std::uint32_t h, int amplitude) {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        Bytes rgb;
        for (std::uint32_t i = 0; i < w * h * 3; ++i) {
            rgb.push_back(amplitude == 128 ? static_cast<std::uint8_t>((random() & 1) ? 255 : 0)
                                           : static_cast<std::uint8_t>(128 + d(random)));
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
        Bytes out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
        out.resize(size);
        return out;
    };
    struct LadderCase {
        std::uint32_t w, h;
        int amplitude;
        std::uint32_t side;  // 0: no thumbnail
        int quality;
    };
    // amplitude 128: every sample 0 or 255, the least compressible picture there is.
    const std::vector<LadderCase> ladder = {
        {400, 400, 4, 400, 80},   {400, 400, 24, 400, 60},  {400, 400, 40, 400, 45},
        {400, 400, 64, 300, 60},  {400, 400, 127, 300, 45}, {300, 300, 127, 200, 80},
        {200, 200, 127, 200, 60}, {200, 200, 128, 0, 0},
    };
    for (const auto &c : ladder) {
        SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
        const auto info = uploads::make_thumbnail(noise(c.w, c.h, c.amplitude));
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        if (c.side == 0) {
            EXPECT_FALSE(info.thumb.has_value());
            continue;
        }
        const Bytes jpeg = thumb_bytes(info);
        EXPECT_LE(jpeg.size(), uploads::max_thumbnail_bytes);
        EXPECT_EQ(jpeg_shape(jpeg).quality, c.quality);
        EXPECT_EQ(read_jpeg(jpeg).width, c.side);
    }
}

// A valid PNG of 20000 × 20000 one-bit pixels is a few kilobytes, but decoded it would take far
// more than the budget; the header alone refuses it.
Bytes huge_png() {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto *o = static_cast<Bytes *>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, 20000, 20000, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row(2500, 0);
    for (int y = 0; y < 20000; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(Thumbnail, BudgetAndBadInput) {
    const Bytes png = png_of(Picture{8, 8});
    Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes farbfeld_huge = text_bytes("farbfeld");
    put32be(farbfeld_huge, 0xFFFFFFFF);
    put32be(farbfeld_huge, 0xFFFFFFFF);
    Bytes bmp_short = bmp_of(Picture{8, 8}, 24);
    bmp_short.resize(bmp_short.size() - 10);

    struct BadCase {
        const char *name;
        Bytes bytes;
    };
    const std::vector<BadCase> bad = {
        {"huge png", huge_png()},
        {"gif with a huge screen", gif_of(Picture{2, 2}, 65535, 65535)},
        {"huge farbfeld header", farbfeld_huge},
        {"empty", {}},
        {"text", text_bytes("hello, this is not a picture")},
        {"svg", text_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>")},
        {"heic box", Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}},
        {"truncated png", truncated},
        {"png magic only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
        {"jpeg magic only", Bytes{0xFF, 0xD8, 0xFF, 0xE0}},
        {"gif header only", text_bytes("GIF89a")},
        {"short bmp", bmp_short},
        {"pnm without size", text_bytes("P6\n")},
        {"hdr without resolution", text_bytes("#?RADIANCE\n\n")},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(uploads::make_thumbnail(c.bytes), uploads::ImageInfo{}) << c.name;
    }
    // The same small GIF on a screen of its own size is fine: the refusal above is the budget's.
    EXPECT_EQ(uploads::make_thumbnail(gif_of(Picture{2, 2})).width, 2u);
}

} // namespace
