/*
 * Checks the sealed file container byte for byte, then the names given to saved files, the
 * preparing of an upload and the reading of the server's reply. A container is a 6-byte magic and
 * an 8-byte nonce prefix, then chunks of up to 65,536 bytes, each with a 16-byte tag. An expected
 * container is built here with OpenSSL alone; the streaming writer and reader, cut at many places,
 * and the whole-buffer calls, with several worker counts, must all agree with it. Damaged copies
 * must fail with the same error by either way in.
 */
#include "dwen/core/files/uploads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <openssl/evp.h>
#include <stdlib.h>

#include "dwen/proto/codec.hpp"

namespace uploads = dwen::core::uploads;
using uploads::Bytes;
using uploads::ByteView;
using Error = dwen::proto::codec::Error;

namespace {

// Gives a fixed key for each seed. Two seeds give keys that differ in every byte, because the same
// steps of 7 are added to both.
std::array<std::uint8_t, 32> test_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes and make all
// chunks alike. Byte 0 is 0 and byte 65,536 is 261 & 0xFF = 5, so chunks swapped or repeated
// change the result.
Bytes pattern_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return out;
}

// AES-256-GCM straight from OpenSSL, to build the expected container independently.
Bytes reference_chunk(const std::array<std::uint8_t, 32> &key,
                      const std::array<std::uint8_t, 12> &nonce, ByteView plain, ByteView aad) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The ciphertext is as long as the plaintext; the 16 further bytes are for the tag.
  Bytes out(plain.size() + 16);
  int len = 0;
  // No nonce length is set, since GCM in OpenSSL takes 12 bytes unless told otherwise, and that is
  // the size of the nonce here.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  // A null output buffer marks these bytes as additional data: authenticated but not written. They
  // must go in before any plaintext.
  EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &len), 1);
  // The tag exists only once the final call has been made, so the order of these two matters. It
  // goes right behind the ciphertext.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes reference_container(const std::array<std::uint8_t, 32> &key,
                          const uploads::NoncePrefix &prefix, ByteView plain) {
  // Rounds up to whole chunks: 65,536 bytes make 1 and 65,537 make 2. The max gives an empty file
  // one empty chunk, so that its end is authenticated as well.
  const std::size_t n = std::max<std::size_t>(1, (plain.size() + 65535) / 65536);
  // (Its whole size up front: the magic, the prefix, and each chunk with its 16-byte tag.)
  Bytes out;
  out.reserve(6 + prefix.size() + plain.size() + n * 16);
  for (const char c : std::string_view("DWENE1")) {
    out.push_back(static_cast<std::uint8_t>(c));
  }
  out.insert(out.end(), prefix.begin(), prefix.end());
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 12> nonce{};
    // The nonce is the 8-byte prefix and then the chunk's index in 4 bytes, highest first: chunk
    // 258 ends in 00 00 01 02. No two chunks of one file therefore share a nonce.
    std::copy(prefix.begin(), prefix.end(), nonce.begin());
    const std::array<std::uint8_t, 4> be = {
        static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
        static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    std::copy(be.begin(), be.end(), nonce.begin() + 8);
    // The index and a last-chunk flag are authenticated with each chunk. A container cut at a
    // chunk's end then ends in a chunk flagged 0, and one with more bytes behind it has a chunk
    // flagged 1 where 0 is needed; neither opens.
    const std::array<std::uint8_t, 5> aad = {be[0], be[1], be[2], be[3],
                                             static_cast<std::uint8_t>(i == n - 1 ? 1 : 0)};
    // For an empty file both bounds are 0 and an empty chunk is sealed, which leaves just its tag.
    const std::size_t begin = i * 65536;
    const std::size_t end = std::min(plain.size(), begin + 65536);
    const Bytes sealed = reference_chunk(key, nonce, plain.subspan(begin, end - begin), aad);
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

// With `drained`, the caller takes the bytes out after each piece and hands the emptied buffer
// back, as an upload does.
Bytes seal_in_pieces(const std::array<std::uint8_t, 32> &key, const uploads::NoncePrefix &prefix,
                     ByteView plain, std::size_t piece, bool drained = false) {
  uploads::ContainerWriter writer(key, prefix);
  Bytes out;
  Bytes taken;
  // Emptying the buffer after each call shows that the writer only appends to it and never relies
  // on finding its earlier output there.
  const auto drain = [&] {
    if (drained) {
      taken.insert(taken.end(), out.begin(), out.end());
      out.clear();
    }
  };
  // With empty input the loop never runs, so finish() alone has to produce the header and the
  // empty last chunk, 30 bytes in all.
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    writer.write(plain.subspan(at, std::min(piece, plain.size() - at)), out);
    drain();
  }
  // Only here is it known which chunk is the last. A plaintext of exactly 65,536 bytes must end up
  // as one chunk flagged last, not as a full chunk followed by an empty one.
  writer.finish(out);
  drain();
  return drained ? taken : out;
}

dwen::proto::codec::Result<Bytes> open_in_pieces(const std::array<std::uint8_t, 32> &key,
                                                 ByteView sealed, std::size_t piece) {
  // One reader for the whole container, because it carries a half-read chunk from one piece to the
  // next. The first error ends the reading and what was opened so far is dropped.
  uploads::ContainerReader reader(key);
  Bytes out;
  for (std::size_t at = 0; at < sealed.size(); at += piece) {
    if (auto r = reader.write(sealed.subspan(at, std::min(piece, sealed.size() - at)), out); !r) {
      return std::unexpected(r.error());
    }
  }
  // Reports what only the end can show: an empty or incomplete header, or a final chunk that was
  // not sealed as the last.
  if (auto r = reader.finish(out); !r)
    return std::unexpected(r.error());
  return out;
}

// Fixed, so that expected bytes can be computed. Ordinary sealing draws a fresh prefix, since GCM
// must not use a nonce twice under one key.
const uploads::NoncePrefix prefix = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(FileContainer, ExactBytesAtChunkBoundaries) {
  const auto key = test_key(9);
  struct SizeCase {
    std::size_t plain;
    std::size_t container;
    std::size_t chunks;
  };
  // The sizes lie on both sides of the chunk boundaries. One byte past a boundary costs a whole
  // further tag: 65,536 gives 14 + 65,536 + 16 = 65,566, while 65,537 gives 14 + 65,537 + 32 =
  // 65,583.
  const std::vector<SizeCase> size_cases = {
      {0, 30, 1},
      {1, 31, 1},
      {65'535, 65'565, 1},
      {65'536, 65'566, 1},
      {65'537, 65'583, 2},
      {131'072, 131'118, 2},
      {3 * 65'536 + 5, 196'691, 4},
  };
  for (const auto &c : size_cases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = pattern_bytes(c.plain);
    const Bytes expected = reference_container(key, prefix, plain);
    ASSERT_EQ(expected.size(), c.container);
    EXPECT_EQ(uploads::container_size(c.plain), c.container);
    EXPECT_EQ(14 + c.plain + 16 * c.chunks, c.container);
    // The first size passes everything in one call, 1 and 7 cut in every kind of place, 65,536
    // matches the plaintext chunks and 65,537 just misses them. Sealed chunks are 65,552 bytes, so
    // when opening, the last two drift across the chunk ends.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{7},
                              std::size_t{65'536}, std::size_t{65'537}}) {
      if (piece < 100 && c.plain > 70'000)
        continue;  // byte-by-byte on the big ones adds nothing
      EXPECT_EQ(seal_in_pieces(key, prefix, plain, piece), expected) << "piece " << piece;
      EXPECT_EQ(seal_in_pieces(key, prefix, plain, piece, true), expected)
          << "piece " << piece << ", drained";
      auto opened = open_in_pieces(key, expected, piece);
      ASSERT_TRUE(opened.has_value()) << "piece " << piece;
      EXPECT_EQ(*opened, plain);
    }
    auto whole = uploads::open_file(expected, key);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, plain);
  }
}

TEST(FileContainer, FreshPrefixPerSeal) {
  const auto key = test_key(1);
  const Bytes plain = pattern_bytes(1000);
  const Bytes a = uploads::seal_file(plain, key);
  const Bytes b = uploads::seal_file(plain, key);
  // 14 bytes of header, 1,000 of ciphertext and one 16-byte tag.
  ASSERT_EQ(a.size(), 1030u);
  EXPECT_TRUE(
      std::equal(a.begin(), a.begin() + 6, reinterpret_cast<const std::uint8_t *>("DWENE1")));
  // Key and plaintext are the same for both, so only a new prefix at each call can make the
  // containers differ.
  EXPECT_NE(a, b);
  EXPECT_EQ(uploads::open_file(a, key).value(), plain);
  EXPECT_EQ(uploads::open_file(b, key).value(), plain);
}

TEST(FileContainer, DamageIsRefused) {
  const auto key = test_key(3);
  const Bytes two = uploads::seal_file(pattern_bytes(65'537), key);  // 65,552 + 17 sealed bytes
  const Bytes one = uploads::seal_file(pattern_bytes(10), key);
  const auto malformed = Error::malformed("file");
  const auto ciphertext = Error::ciphertext();

  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  auto cut = [](const Bytes &b, std::size_t size) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size));
  };
  Bytes swapped = uploads::seal_file(pattern_bytes(3 * 65'536), key);
  // Exchanges the first two of three full chunks. Both are whole and neither is the last, so
  // nothing but their index gives the swap away.
  std::swap_ranges(swapped.begin() + 14, swapped.begin() + 14 + 65'552,
                   swapped.begin() + 14 + 65'552);
  Bytes extended = one;
  extended.push_back(0);
  Bytes version = one;
  // Byte 5 is the final character of the magic, the "1" in DWENE1.
  version[5] = '2';

  struct DamageCase {
    const char *name;
    Bytes container;
    Error error;
  };
  // Malformed means that the first 14 bytes are incomplete or do not begin with the magic;
  // everything after that is a ciphertext error. A changed prefix belongs to the second kind: it
  // is readable but gives the wrong nonces. So does a bare header, because even an empty file has
  // one chunk.
  const std::vector<DamageCase> damage = {
      {"13 bytes", cut(one, 13), malformed},
      {"empty", {}, malformed},
      {"header only", cut(one, 14), ciphertext},
      {"magic changed", flipped(one, 0), malformed},
      {"version E2", version, malformed},
      {"prefix changed", flipped(one, 6), ciphertext},
      {"first chunk changed", flipped(two, 100), ciphertext},
      {"tag changed", flipped(two, 14 + 65'551), ciphertext},
      {"last byte changed", flipped(two, two.size() - 1), ciphertext},
      {"last chunk truncated", cut(two, two.size() - 1), ciphertext},
      {"last chunk shorter than a tag", cut(two, 14 + 65'552 + 15), ciphertext},
      {"last chunk removed", cut(two, 14 + 65'552), ciphertext},
      {"one byte appended", extended, ciphertext},
      {"chunks swapped", swapped, ciphertext},
  };
  for (const auto &c : damage) {
    // The error must not depend on how the bytes arrive: all at once, in threes, or by the length
    // of a sealed chunk.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{3}, std::size_t{65'552}}) {
      auto opened = open_in_pieces(key, c.container, piece);
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_EQ(opened.error(), c.error) << c.name << " piece " << piece;
    }
    auto whole = uploads::open_file(c.container, key);
    ASSERT_FALSE(whole.has_value()) << c.name;
    EXPECT_EQ(whole.error(), c.error) << c.name;
  }

  // The header is not encrypted, so a wrong key passes it and fails only at the first tag.
  auto wrong_key = uploads::open_file(two, test_key(4));
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error().to_string(), "ciphertext does not open");
  EXPECT_EQ(uploads::open_file(cut(one, 13), key).error().to_string(), "malformed file");
}

// Large whole buffers are shared among workers in batches of chunks; the bytes must not show it.
TEST(FileContainer, WholeBuffersMatchTheStreamedFormForAnyNumberOfWorkers) {
  const auto key = test_key(11);
  constexpr std::size_t chunk = uploads::chunk_size;
  // The smallest size at which two workers each get their minimum of chunks, and so the point
  // where the everyday form may start to share the work.
  constexpr std::size_t threshold = 2 * uploads::min_chunks_per_worker * chunk;
  // Both sides of one chunk and of the sharing threshold, then a buffer that gives the largest
  // number of workers their full minimum and leaves 5 bytes for a chunk of their own.
  const std::vector<std::size_t> sizes = {
      0,
      1,
      chunk - 1,
      chunk,
      chunk + 1,
      threshold - 1,
      threshold,
      threshold + 1,
      uploads::max_file_workers * uploads::min_chunks_per_worker * chunk + 5,
  };
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes plain = pattern_bytes(size);
    const Bytes expected = reference_container(key, prefix, plain);
    // Settles first that the streamed form is right, so that a mismatch below comes from the
    // whole-buffer code.
    ASSERT_EQ(seal_in_pieces(key, prefix, plain, chunk), expected);
    // The count is given outright, whatever the size, so small buffers also meet more workers than
    // chunks, and 7 leaves uneven shares.
    for (const std::size_t workers : {1, 2, 3, 4, 7}) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(uploads::seal_file(plain, key, prefix, workers), expected);
      auto opened = uploads::open_file(expected, key, workers);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(*opened, plain);
    }
    // The everyday form, with its own fresh prefix and this machine's number of workers.
    const Bytes sealed = uploads::seal_file(plain, key);
    ASSERT_GE(sealed.size(), 14u);
    // The fresh prefix is not returned, but it stands in the open at bytes 6 to 13. Read from
    // there, it lets the reference rebuild the very same container.
    uploads::NoncePrefix fresh{};
    std::copy_n(sealed.begin() + 6, fresh.size(), fresh.begin());
    EXPECT_EQ(sealed, reference_container(key, fresh, plain));
    EXPECT_EQ(uploads::open_file(sealed, key).value(), plain);
  }
}

TEST(FileContainer, WorkersOnlyForLargeBuffers) {
  // hardware_concurrency() may return 0 when the number is unknown; that counts as one.
  const std::size_t hardware = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t per = uploads::min_chunks_per_worker;
  // One worker for each full minimum of chunks, at least one, and no more than the fixed limit or
  // the machine's threads. One chunk short of two minimums therefore still means one worker. The
  // expected values use this machine's count, so on a single-threaded one every row expects 1.
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
      {0, 1},
      {1, 1},
      {2 * per - 1, 1},
      {2 * per, std::min<std::size_t>(2, hardware)},
      {3 * per, std::min<std::size_t>(3, hardware)},
      {4 * per, std::min<std::size_t>(4, hardware)},
      {std::uint64_t{1} << 40, std::min(uploads::max_file_workers, hardware)},
  };
  for (const auto &[chunks, workers] : cases) {
    EXPECT_EQ(uploads::file_workers(chunks), workers) << chunks << " chunks";
  }
}

// Whatever the number of workers, a damaged container fails as a whole with the error the
// streamed reader gives.
TEST(FileContainer, DamageInAnyBatchIsRefused) {
  const auto key = test_key(13);
  constexpr std::size_t sealed_chunk = uploads::sealed_chunk_size;
  // Enough chunks to fill every worker's minimum at the largest count, and one more, which is the
  // short last chunk.
  constexpr std::size_t chunks = uploads::max_file_workers * uploads::min_chunks_per_worker + 1;
  const Bytes plain = pattern_bytes((chunks - 1) * uploads::chunk_size + 100);
  const Bytes good = reference_container(key, prefix, plain);
  // The last chunk holds 100 bytes and its tag, so 116 sealed bytes.
  ASSERT_EQ(good.size(), 14 + (chunks - 1) * sealed_chunk + 116);
  const auto chunk_at = [](std::size_t i) { return 14 + i * sealed_chunk; };
  const auto malformed = Error::malformed("file");
  const auto ciphertext = Error::ciphertext();

  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x80;
    return b;
  };
  auto cut = [&](std::size_t size) {
    return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
  };
  Bytes swapped = good;  // one chunk from the first batch, one from the last full one
  // Chunks 1 and chunks - 3 are both full and neither is last, so the swap keeps every length and
  // flag valid and only the indexes are wrong.
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)),
                   swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(2)),
                   swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(chunks - 3)));
  Bytes extended = good;
  // The 20 zeros make the last chunk 136 bytes instead of 116. That is still a possible length,
  // but the final 16 bytes are no longer its tag.
  extended.insert(extended.end(), 20, 0);
  Bytes chunk_appended = good;
  chunk_appended.insert(chunk_appended.end(), good.begin() + 14, good.begin() + 14 + sealed_chunk);

  struct DamageCase {
    const char *name;
    Bytes container;
    Error error;
  };
  // The rows spread the damage over the first, middle and last parts, so that with several workers
  // it falls to different ones. chunk_at(i) - 1 is the last tag byte of chunk i - 1. The cut at a
  // chunk boundary leaves only intact chunks, and fails because the final one was not sealed as
  // the last.
  const std::vector<DamageCase> damage = {
      {"magic changed", flipped(2), malformed},
      {"prefix changed", flipped(13), ciphertext},
      {"first chunk changed", flipped(chunk_at(0) + 5), ciphertext},
      {"middle chunk changed", flipped(chunk_at(chunks / 2) + 1000), ciphertext},
      {"tag in the last full batch changed", flipped(chunk_at(chunks - 2) - 1), ciphertext},
      {"last chunk changed", flipped(good.size() - 20), ciphertext},
      {"chunks swapped across batches", swapped, ciphertext},
      {"last chunk truncated", cut(good.size() - 1), ciphertext},
      {"last chunk shorter than a tag", cut(chunk_at(chunks - 1) + 15), ciphertext},
      {"cut at a chunk boundary", cut(chunk_at(chunks - 1)), ciphertext},
      {"cut in the middle", cut(chunk_at(chunks / 2) + 77), ciphertext},
      {"bytes appended", extended, ciphertext},
      {"a sealed chunk appended", chunk_appended, ciphertext},
  };
  for (const auto &c : damage) {
    SCOPED_TRACE(c.name);
    // The streamed reader sets the standard; the whole-buffer calls below must give the same error
    // for every number of workers.
    auto streamed = open_in_pieces(key, c.container, uploads::sealed_chunk_size);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error(), c.error);
    for (const std::size_t workers : {1, 2, 3, 4, 7}) {
      auto whole = uploads::open_file(c.container, key, workers);
      ASSERT_FALSE(whole.has_value()) << workers << " workers";
      EXPECT_EQ(whole.error(), c.error) << workers << " workers";
    }
    auto whole = uploads::open_file(c.container, key);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error(), c.error);
  }
  EXPECT_EQ(uploads::open_file(good, test_key(14), 4).error(), ciphertext);
  // The undamaged container still opens, so the refusals above come from the changes made to its
  // copies.
  EXPECT_EQ(uploads::open_file(good, key, 4).value(), plain);
}

// A whole chunk whose tag says it is not the last is given out at once; the last one, and a
// damaged one, are held: the last until finish(), a damaged one until the bytes after it show it.
TEST(FileContainer, ReaderHoldsBackOnlyWhatMayBeTheLastChunk) {
  const auto key = test_key(5);
  const Bytes plain = pattern_bytes(2 * 65'536);
  const Bytes sealed = uploads::seal_file(plain, key);
  const std::size_t first = 14 + 65'552;  // the header and the first whole chunk
  struct PiecesCase {
    const char *name;
    std::vector<std::size_t> pieces;  // sizes; the rest of the container comes last
    std::vector<std::size_t> given;   // the bytes given out after each piece
  };
  // In the first row the first piece ends with chunk one, which is given out at once: 65,536
  // bytes. The remainder is the whole last chunk, held until finish(), so the total stays there.
  // One byte less in the first piece leaves the chunk's tag incomplete, and nothing is given out
  // until the next piece.
  const std::vector<PiecesCase> cases = {
      {"the first chunk, then the last", {first}, {65'536, 65'536}},
      {"the first chunk, one byte, the rest", {first, 1}, {65'536, 65'536, 65'536}},
      {"the first chunk less a byte, then the rest", {first - 1}, {0, 65'536}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uploads::ContainerReader reader(key);
    Bytes out;
    std::size_t at = 0;
    // Runs once more than there are listed pieces, to write the remainder. The buffer is not
    // emptied between writes, so the expected sizes are running totals.
    for (std::size_t i = 0; i <= c.pieces.size(); ++i) {
      const std::size_t size = i < c.pieces.size() ? c.pieces[i] : sealed.size() - at;
      ASSERT_TRUE(reader.write(ByteView(sealed).subspan(at, size), out).has_value());
      at += size;
      EXPECT_EQ(out.size(), c.given[i]) << "after piece " << i;
    }
    ASSERT_TRUE(reader.finish(out).has_value());
    EXPECT_EQ(out, plain);
  }

  // A changed first chunk is held (it may have been the last), then refused once more comes.
  Bytes changed = sealed;
  changed[100] ^= 0x01;
  uploads::ContainerReader damaged(key);
  Bytes out;
  // The write succeeds although the tag does not match: a full chunk sealed as the last would fail
  // the not-last check too, and so far nothing shows which of the two this is.
  ASSERT_TRUE(damaged.write(ByteView(changed).first(first), out).has_value());
  EXPECT_TRUE(out.empty());
  const auto refused = damaged.write(ByteView(changed).subspan(first), out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::ciphertext());
  EXPECT_TRUE(out.empty());

  // A failure sticks.
  uploads::ContainerReader broken(key);
  // One wrong byte is enough: it cannot begin the magic, so the reader refuses without waiting for
  // the rest of the header.
  Bytes junk = {'X'};
  EXPECT_FALSE(broken.write(junk, out).has_value());
  // Even a sound container is refused after that; a new one needs a new reader.
  EXPECT_FALSE(broken.write(sealed, out).has_value());
  EXPECT_FALSE(broken.finish(out).has_value());
}

// A chunk cut across pieces is deciphered as its bytes come and checked once its tag is in, as
// not the last or, at finish(), as the last. Wherever the cuts fall (in the ciphertext, in the
// tag, next to either end of a chunk), the bytes and the failures are those of the whole
// container, and nothing of a chunk that does not authenticate is given out.
TEST(FileContainer, ChunksCutAcrossPiecesOpenAsWhole) {
  const auto key = test_key(17);
  constexpr std::size_t sealed_chunk = uploads::sealed_chunk_size;
  const auto chunk_at = [](std::size_t i) { return 14 + i * sealed_chunk; };
  // Where the tag of full chunk i begins. The cuts below fall on this point, just beside it and
  // inside the tag, and next to the chunk's own ends; one set also cuts the header after 13 bytes.
  const auto tag_at = [&](std::size_t i) { return chunk_at(i) + uploads::chunk_size; };
  // Offsets into the container where one piece ends and the next begins.
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {chunk_at(0) + 1, tag_at(0) - 1, tag_at(0) + 1, chunk_at(1) - 1},
      {tag_at(0), chunk_at(1) + 15, tag_at(1) + 8},
      {chunk_at(1) - 15, chunk_at(1) + 1, chunk_at(2) - 1, chunk_at(2) + 16},
      {13, 15, chunk_at(1) + 17, tag_at(1) - 16, tag_at(1) + 15},
      {chunk_at(1) - 16, chunk_at(1) - 8, chunk_at(2) - 16},
  };
  // The bytes given out by the time the container ends or fails, and how it ended.
  const auto open_at_cuts = [&](const Bytes &container, const std::vector<std::size_t> &cuts) {
    uploads::ContainerReader reader(key);
    Bytes out;
    Bytes taken;
    std::size_t at = 0;
    // A default result is a success, which lets the loop start; the first failed write then ends
    // it.
    dwen::proto::codec::Result<void> result;
    for (std::size_t i = 0; i <= cuts.size() && result; ++i) {
      // A cut beyond the end of a shortened container is moved to its end. The pieces after it are
      // then empty, and the reader has to accept empty writes.
      const std::size_t end =
          i < cuts.size() ? std::min(cuts[i], container.size()) : container.size();
      if (end < at) {
        continue;
      }
      result = reader.write(ByteView(container).subspan(at, end - at), out);
      at = end;
      // Collected before the result is looked at, so bytes given out by a write that fails count
      // too. The damage cases below depend on this to see a chunk released too early.
      taken.insert(taken.end(), out.begin(), out.end());
      out.clear();  // drained after each piece, as a download does
    }
    if (result) {
      result = reader.finish(out);
      // Also done when finish() fails, for the same reason.
      taken.insert(taken.end(), out.begin(), out.end());
    }
    return std::pair(result, taken);
  };

  const Bytes plain_three = pattern_bytes(2 * uploads::chunk_size + 100);  // a short last chunk
  const Bytes plain_two = pattern_bytes(2 * uploads::chunk_size);          // a full last chunk
  const Bytes three = reference_container(key, prefix, plain_three);
  const Bytes two = reference_container(key, prefix, plain_two);
  for (const auto &cuts : cut_sets) {
    // The short last chunk can be told by its length only when the data ends, while the full one
    // is as long as any other chunk, so the two take different ways through the reader.
    for (const auto *c : {&three, &two}) {
      const auto [result, taken] = open_at_cuts(*c, cuts);
      ASSERT_TRUE(result.has_value()) << c->size() << " bytes, cut at " << cuts.front();
      EXPECT_EQ(taken, c == &three ? plain_three : plain_two) << "cut at " << cuts.front();
    }
  }

  const auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x04;
    return b;
  };
  Bytes two_extended = two;
  // With bytes behind it, the full second chunk can no longer be the last, yet it was sealed as
  // such, so it must be refused and held back.
  two_extended.insert(two_extended.end(), 20, 0);
  struct DamageCase {
    const char *name;
    Bytes container;
    const Bytes *plain;
    // An upper limit and not an exact count. In the row cut after chunk 1, both remaining chunks
    // are genuine and may be given out, though the container as a whole still fails for want of a
    // last chunk.
    std::size_t good_chunks;  // the chunks before the damage, which may be given out
  };
  const std::vector<DamageCase> damage = {
      {"ciphertext next to the tag", flipped(three, tag_at(0) - 2), &plain_three, 0},
      {"tag of the first chunk", flipped(three, tag_at(0) + 3), &plain_three, 0},
      {"tag of a middle chunk", flipped(three, chunk_at(2) - 1), &plain_three, 1},
      {"last tag", flipped(three, three.size() - 1), &plain_three, 2},
      {"last full chunk", flipped(two, tag_at(1) - 5), &plain_two, 1},
      {"last full chunk's tag", flipped(two, two.size() - 9), &plain_two, 1},
      {"cut after a chunk sealed as not the last",
       Bytes(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(chunk_at(2))), &plain_three,
       2},
      {"bytes after the last full chunk", two_extended, &plain_two, 1},
  };
  for (const auto &c : damage) {
    SCOPED_TRACE(c.name);
    for (const auto &cuts : cut_sets) {
      const auto [result, taken] = open_at_cuts(c.container, cuts);
      ASSERT_FALSE(result.has_value()) << "cut at " << cuts.front();
      EXPECT_EQ(result.error(), Error::ciphertext()) << "cut at " << cuts.front();
      // An assertion, because the comparison after it reads as many bytes of the plaintext as were
      // taken and must not run past its end.
      ASSERT_LE(taken.size(), c.good_chunks * uploads::chunk_size) << "cut at " << cuts.front();
      EXPECT_TRUE(std::equal(taken.begin(), taken.end(), c.plain->begin()))
          << "cut at " << cuts.front();
    }
  }
}

TEST(FileNames, SenderNamesBecomeOneSafeComponent) {
  const std::string long_stem(300, 'a');
  // A plain cut at 200 bytes would fall inside the first é, which takes bytes 200 and 201. The
  // name must therefore end before it, at 199.
  const std::string long_utf8 = std::string(199, 'b') + "\xC3\xA9\xC3\xA9";  // é é
  // A slash or control character becomes one underscore each, and U+0085 also gives just one
  // although it is two bytes long. Names that are empty or only "." or ".." become "file". The
  // long PDF name loses part of its stem and keeps its extension: 196 + 4 = 200 bytes. The "c1"
  // literal is split because the hex escape would otherwise take in the "c" that follows.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"report.pdf", "report.pdf"},
      {"a/b.png", "a_b.png"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {std::string("nul\0here", 8), "nul_here"},
      {"tab\tand\nline\x7F", "tab_and_line_"},
      {"c1\xC2\x85"
       "control",
       "c1_control"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {".env", ".env"},
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_utf8, std::string(199, 'b')},
  };
  for (const auto &[name, safe] : names) {
    const std::string got = uploads::safe_file_name(name);
    EXPECT_EQ(got, safe) << name;
    EXPECT_LE(got.size(), 200u);
    EXPECT_EQ(got.find('/'), std::string::npos);
  }
}

// A name whose bidirectional controls would make it read as another: saved, each becomes "_",
// so a file manager shows the extension the file really has.
TEST(FileNames, BidirectionalControlsInSavedNames) {
  // In the first row the control would show "gnp.sh" backwards, so that a shell script looks like
  // "holidayhs.png". Each control gives an underscore of its own, hence three in the "mark" row.
  // The last two rows hold characters close to the replaced ranges and plain Hebrew letters, which
  // are right-to-left but not controls.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"holiday\u202Egnp.sh", "holiday_gnp.sh"},
      {"\u202Anotes\u202C.txt", "_notes_.txt"},
      {"a\u202Bb\u202Dc", "a_b_c"},
      {"report\u2066fdp.exe\u2069", "report_fdp.exe_"},
      {"\u2067x\u2068y", "_x_y"},
      {"mark\u200E\u200F\u061C.txt", "mark___.txt"},
      {"bom\uFEFF.txt", "bom_.txt"},
      // Neighbours of the controls stay as they are.
      {"dash\u2010quote\u201C\u2070.txt", "dash\u2010quote\u201C\u2070.txt"},
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
  };
  for (const auto &[name, safe] : names) {
    EXPECT_EQ(uploads::safe_file_name(name), safe) << name;
  }
}

TEST(FileNames, NumberedNames) {
  // Zero leaves the name alone. Otherwise the number goes before the last extension only, so
  // "report.final" counts as the stem. A name whose only dot comes first has no extension, and the
  // number goes at its end.
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> numbered = {
      {"notes.txt", 0, "notes.txt"},
      {"notes.txt", 1, "notes (1).txt"},
      {"report.final.pdf", 2, "report.final (2).pdf"},
      {".env", 1, ".env (1)"},
      {"README", 3, "README (3)"},
  };
  for (const auto &[name, n, want] : numbered) {
    EXPECT_EQ(uploads::numbered_name(name, n), want);
  }
}

// A folder deleted with its contents when the test ends. The upload test uses one for both the
// picked files and the sealed containers.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X's, so the path must be in a string of its own that
    // can be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "dwen-upload-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads the bytes unchanged. A file that cannot be opened gives no bytes, which the size checks
// then catch.
Bytes read_all(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 3 × 2 picture in the simplest format the thumbnails read.
Bytes tiny_picture() {
  // An 11-byte header for 3 × 2 pixels; the loop adds three samples for each pixel, 18 in all.
  const std::string head = "P6\n3 2\n255\n";
  Bytes b(head.begin(), head.end());
  for (int i = 0; i < 18; ++i)
    b.push_back(static_cast<std::uint8_t>(i * 13));
  return b;
}

TEST(Upload, SealsThePickedFileIntoATemporaryContainer) {
  TempFolder dir;
  struct UploadCase {
    std::string name;
    Bytes content;
    std::string mime;
    std::string kind;
    bool picture;
  };
  // Only photo.png gets a size and thumbnail, though three rows hold the same picture. The name
  // must give a picture type that is decoded here: SVG counts as an image for its kind but is not
  // decoded, and a text file is not tried.
  const std::vector<UploadCase> uploads_cases = {
      {"data.bin", pattern_bytes(200'000), "application/octet-stream", "file", false},
      {"empty.txt", {}, "text/plain", "file", false},
      {"photo.png", tiny_picture(), "image/png", "image", true},  // the content decides the format
      {"notes.txt", tiny_picture(), "text/plain", "file", false},
      {"drawing.svg", tiny_picture(), "image/svg+xml", "image", false},
  };
  for (const auto &c : uploads_cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir.path() / ("source-" + c.name);
    {
      // The temporary stream is closed when the statement ends, so the whole content is on disk
      // before prepare_upload reads it.
      std::ofstream(source, std::ios::binary)
          .write(reinterpret_cast<const char *>(c.content.data()),
                 static_cast<std::streamsize>(c.content.size()));
    }
    auto prepared = uploads::prepare_upload(source, c.name, dir.path());
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(prepared->name, c.name);
    EXPECT_EQ(prepared->mime, c.mime);
    EXPECT_EQ(prepared->kind, c.kind);
    EXPECT_EQ(prepared->size, c.content.size());
    EXPECT_EQ(prepared->image.width.has_value(), c.picture);
    EXPECT_EQ(prepared->image.thumb.has_value(), c.picture);
    if (c.picture) {
      EXPECT_EQ(prepared->image.width, 3u);
      EXPECT_EQ(prepared->image.height, 2u);
    }
    ASSERT_EQ(prepared->key.size(), 43u);
    auto key = dwen::proto::codec::b64_decode(prepared->key);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 32u);
    // A copy of the path, because the object that holds it is destroyed below and the path is
    // needed after that.
    const auto container_path = prepared->container->path();
    const Bytes container = read_all(container_path);
    EXPECT_EQ(container.size(), uploads::container_size(c.content.size()));
    EXPECT_EQ(prepared->container_size, container.size());
    auto opened = uploads::open_file(container, std::span<const std::uint8_t, 32>(key->data(), 32));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, c.content);
    // Putting an error in place of the value destroys the prepared upload, and the container file
    // has to go with it. An upload given up halfway leaves nothing behind in this way.
    prepared = std::unexpected(std::string("dropped"));
    EXPECT_FALSE(std::filesystem::exists(container_path));
  }

  // Both results are alive together, so two containers of the same file stand in the folder at
  // once, each with its own key.
  auto again = uploads::prepare_upload(dir.path() / "source-data.bin", "data.bin", dir.path());
  auto other = uploads::prepare_upload(dir.path() / "source-data.bin", "data.bin", dir.path());
  ASSERT_TRUE(again && other);
  EXPECT_NE(again->key, other->key);

  auto missing = uploads::prepare_upload(dir.path() / "nope", "nope", dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Upload, ReplyRecord) {
  // The record has a field that is not needed for the id, and reading it must not fail on that.
  auto made = uploads::read_made(R"({"file":{"id":12,"kind":"file"}})");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->file.id, 12);
  // Records may also come as arrays with their fields in order: the outer array's first item is
  // the file, and that one's first item is the id.
  EXPECT_EQ(uploads::read_made(R"([[7]])").value().file.id, 7);
  // The id must be there once and be a whole number, so text, 1.5 and a repeated key are all
  // refused rather than converted or chosen from. An array with more items than the record has
  // fields is refused too.
  for (const char *bad :
       {R"({"file":{}})", R"({"file":{"id":"12"}})", R"({"file":{"id":1.5}})", R"({"file":null})",
        R"({})", R"([[1,2]])", R"({"file":{"id":1,"id":2}})"}) {
    EXPECT_FALSE(uploads::read_made(bad).has_value()) << bad;
  }
}

}  // namespace
