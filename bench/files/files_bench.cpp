// The file container against bare AES-256-GCM over the same 64 KiB chunks, and a thumbnail of a
// camera-sized JPEG against decoding that JPEG alone.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <openssl/evp.h>

#include "dwen/core/files/uploads.hpp"
#include "ratio.hpp"

namespace uploads = dwen::core::uploads;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Times sealing and opening one 64 MiB buffer three ways: with bare OpenSSL calls, in one call of
// the container code, and piece by piece through its writer and reader. It then times a thumbnail
// against the plain decoding of one generated JPEG. The inputs come from functions that build them
// once, before the timed loops, with fixed seeds for the random parts. The bare loops repeat the
// container's layout by hand, so they must follow any change to its header, nonce, associated data
// or tag. The size is a whole number of 64 KiB chunks, 1024 of them, which these loops rely on.
constexpr std::size_t file_size = std::size_t{64} << 20;
constexpr std::array<std::uint8_t, 32> key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                              12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                              23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const Bytes &plain_file() {
  static const Bytes bytes = [] {
    Bytes b(file_size);
    std::mt19937_64 random(7);
    // Each draw fills eight bytes, lowest first. The size is a multiple of 8, so the last draw
    // ends exactly at the end of the buffer.
    for (std::size_t i = 0; i < b.size(); i += 8) {
      const auto v = random();
      for (std::size_t k = 0; k < 8; ++k)
        b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return b;
  }();
  return bytes;
}

// Sealed by the container code itself, so the bare opening loop also checks that its idea of the
// layout matches.
const Bytes &sealed_file() {
  static const Bytes bytes = uploads::seal_file(plain_file(), key);
  return bytes;
}

// The floor: one reused OpenSSL context sealing each chunk with its nonce and associated data
// into a buffer reserved once.
void BM_SealFloor(benchmark::State &state) {
  const Bytes &plain = plain_file();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(uploads::container_size(plain.size()));
  for (auto _ : state) {
    // Starts behind the header, which this loop leaves zero: only the chunks are sealed.
    std::size_t at = uploads::header_size;
    const std::size_t chunks = plain.size() / uploads::chunk_size;
    for (std::size_t i = 0; i < chunks; ++i) {
      // Eight fixed bytes, then the chunk's index as four bytes, highest first: chunk 300 ends in
      // 0, 0, 1, 44. Only the low two are filled in, enough for 65536 chunks. The index keeps the
      // nonce from repeating under one key within a pass.
      std::array<std::uint8_t, 12> nonce{1,
                                         2,
                                         3,
                                         4,
                                         5,
                                         6,
                                         7,
                                         8,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i)};
      // The index again, then a flag that is 1 only on the last chunk, here chunk 1023. It binds
      // each chunk to its place and marks the end of the file.
      std::array<std::uint8_t, 5> aad{0, 0, static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i),
                                      static_cast<std::uint8_t>(i + 1 == chunks)};
      int len = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
      EVP_EncryptUpdate(ctx, out.data() + at, &len, plain.data() + i * uploads::chunk_size,
                        static_cast<int>(uploads::chunk_size));
      EVP_EncryptFinal_ex(ctx, out.data() + at + len, &len);
      // The tag exists only after EVP_EncryptFinal_ex. It goes right behind the chunk's
      // ciphertext, so each sealed chunk is 16 bytes longer than its plain one.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + at + uploads::chunk_size);
      at += uploads::sealed_chunk_size;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_OpenFloor(benchmark::State &state) {
  const Bytes &sealed = sealed_file();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(file_size);
  std::array<std::uint8_t, 12> nonce{};
  // Bytes 6 to 13 of the header are the part of the nonce that all chunks share. Bytes 8 and 9 of
  // `nonce` stay zero, and the index goes into the last two.
  std::copy(sealed.begin() + 6, sealed.begin() + 14, nonce.begin());
  for (auto _ : state) {
    const std::size_t chunks = file_size / uploads::chunk_size;
    bool ok = true;
    for (std::size_t i = 0; i < chunks; ++i) {
      nonce[10] = static_cast<std::uint8_t>(i >> 8);
      nonce[11] = static_cast<std::uint8_t>(i);
      std::array<std::uint8_t, 5> aad{0, 0, static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i),
                                      static_cast<std::uint8_t>(i + 1 == chunks)};
      // Sealed chunks lie 65536 + 16 = 65552 bytes apart, so chunk 2 starts 131104 bytes behind
      // the header.
      const std::uint8_t *in =
          sealed.data() + uploads::header_size + i * uploads::sealed_chunk_size;
      int len = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
      EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
      EVP_DecryptUpdate(ctx, out.data() + i * uploads::chunk_size, &len, in,
                        static_cast<int>(uploads::chunk_size));
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<std::uint8_t *>(in + uploads::chunk_size));
      // For GCM this call checks the tag and writes no bytes, so passing the start of `out`
      // overwrites nothing. One failed chunk keeps `ok` false for the whole pass.
      ok &= EVP_DecryptFinal_ex(ctx, out.data(), &len) == 1;
    }
    if (!ok)
      state.SkipWithError("the floor did not open the container");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// The result is a new buffer in each iteration, so allocating and freeing it is part of the time;
// the floor writes into one buffer made beforehand.
void BM_SealFile(benchmark::State &state) {
  const Bytes &plain = plain_file();
  for (auto _ : state) {
    Bytes sealed = uploads::seal_file(plain, key);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_OpenFile(benchmark::State &state) {
  const Bytes &sealed = sealed_file();
  for (auto _ : state) {
    auto opened = uploads::open_file(sealed, key);
    if (!opened)
      state.SkipWithError("the container did not open");
    benchmark::DoNotOptimize(opened->data());
  }
  // Counts plain bytes, as the floor does, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// The streaming form as uploads use it: 64 KiB pieces in, the sealed bytes drained each time.
void BM_SealStream(benchmark::State &state) {
  const Bytes &plain = plain_file();
  Bytes out;
  // clear() keeps this room, so `out` does not grow as long as one call adds at most two sealed
  // chunks.
  out.reserve(2 * uploads::sealed_chunk_size);
  for (auto _ : state) {
    // One writer makes one container, so each iteration starts a new one.
    uploads::ContainerWriter writer(key);
    for (std::size_t at = 0; at < plain.size(); at += uploads::chunk_size) {
      writer.write(std::span(plain).subspan(at, uploads::chunk_size), out);
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
    // The last chunk is sealed with its flag set, and the writer is not told the size beforehand,
    // so the end of the file becomes known only here.
    writer.finish(out);
    out.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_OpenStream(benchmark::State &state) {
  const Bytes &sealed = sealed_file();
  Bytes out;
  out.reserve(2 * uploads::chunk_size);
  for (auto _ : state) {
    uploads::ContainerReader reader(key);
    bool ok = true;
    // The pieces start at byte 0 and so include the header, which shifts them against the chunks:
    // a piece ends inside a chunk and the reader has to carry the rest over. After 1024 full
    // pieces a last one as long as the header remains.
    for (std::size_t at = 0; at < sealed.size(); at += uploads::sealed_chunk_size) {
      const std::size_t n = std::min(uploads::sealed_chunk_size, sealed.size() - at);
      ok &= reader.write(std::span(sealed).subspan(at, n), out).has_value();
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
    // The outcome of the whole container is known only after this call, so its result counts along
    // with those of the writes.
    ok &= reader.finish(out).has_value();
    out.clear();
    if (!ok)
      state.SkipWithError("the container did not open");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// A 4000 × 3000 picture with smooth gradients and some grain, like a photograph.
const Bytes &camera_jpeg() {
  static const Bytes bytes = [] {
    constexpr unsigned w = 4000, h = 3000;
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory with malloc and enlarges it as needed; the
    // caller releases it with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs the input colour space set above and must come before the quality, since it resets the
    // compression settings.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 random(3);
    std::vector<unsigned char> row(w * 3);
    while (info.next_scanline < h) {
      const unsigned y = info.next_scanline;
      for (unsigned x = 0; x < w; ++x) {
        // One value from 0 to 15 is added to all three colours of a pixel. The highest red is 3999
        // * 200 / 4000 + 15 = 214, so the masks below never wrap a colour round.
        const unsigned grain = random() % 16;
        row[x * 3] = static_cast<unsigned char>((x * 200 / w + grain) & 0xFF);
        row[x * 3 + 1] = static_cast<unsigned char>((y * 200 / h + grain) & 0xFF);
        row[x * 3 + 2] = static_cast<unsigned char>(((x + y) * 100 / (w + h) + 60 + grain) & 0xFF);
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&info, &r, 1);
    }
    // Writes out what is still buffered and sets `buffer` and `size` to their final values, so the
    // copy has to come after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
  }();
  return bytes;
}

void BM_JpegDecodeFloor(benchmark::State &state) {
  const Bytes &jpeg = camera_jpeg();
  // 36,000,000 bytes, three for each pixel, allocated once outside the timing.
  std::vector<unsigned char> pixels(std::size_t{4000} * 3000 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header picks a default output colour space, so this has to follow it, and it has
    // to come before decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      // jpeg_read_scanlines advances output_scanline, which both moves the target row and ends the
      // loop.
      JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * info.output_width * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Gets the same bytes as the decoding floor, so both start from the compressed picture.
void BM_Thumbnail(benchmark::State &state) {
  const Bytes &jpeg = camera_jpeg();
  for (auto _ : state) {
    auto info = uploads::make_thumbnail(jpeg);
    if (!info.thumb)
      state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(info.thumb->data());
  }
}

}  // namespace

// Registered under the bare function names, which the ratios below repeat as strings; renaming a
// function means changing both.
BENCHMARK(BM_SealFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

// 0.85 lets the container take about 1 / 0.85 = 1.18 times the bare loop: 47 ms where that needs
// 40.
DWEN_RATIO("seal 64 MiB vs bare AES-GCM", "BM_SealFile", "BM_SealFloor", 0.85);
DWEN_RATIO("seal 64 MiB streamed vs bare AES-GCM", "BM_SealStream", "BM_SealFloor", 0.85);
DWEN_RATIO("open 64 MiB vs bare AES-GCM", "BM_OpenFile", "BM_OpenFloor", 0.85);
DWEN_RATIO("open 64 MiB streamed vs bare AES-GCM", "BM_OpenStream", "BM_OpenFloor", 0.85);
// A thumbnail decodes the whole picture and then scales and encodes it: it should cost at most
// twice the decode alone.
DWEN_RATIO("thumbnail of 4000x3000 JPEG vs its decode", "BM_Thumbnail", "BM_JpegDecodeFloor", 0.5);
