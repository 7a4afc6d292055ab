#include "dwen/core/files/uploads.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "dwen/proto/codec.hpp"

namespace dwen::core::uploads {
namespace codec = proto::codec;
namespace {

constexpr std::array<std::uint8_t, 6> magic = {'D', 'W', 'E', 'N', 'E', '1'};

codec::Nonce chunk_nonce(const NoncePrefix &prefix, std::uint32_t index) {
  codec::Nonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  nonce[8] = static_cast<std::uint8_t>(index >> 24);
  nonce[9] = static_cast<std::uint8_t>(index >> 16);
  nonce[10] = static_cast<std::uint8_t>(index >> 8);
  nonce[11] = static_cast<std::uint8_t>(index);
  return nonce;
}

std::array<std::uint8_t, 5> chunk_aad(std::uint32_t index, bool last) {
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(last ? 1 : 0)};
}

NoncePrefix random_prefix() {
  NoncePrefix prefix{};
  if (RAND_bytes(prefix.data(), static_cast<int>(prefix.size())) != 1) {
    std::fputs("the system random source gives bytes\n", stderr);
    std::abort();
  }
  return prefix;
}

[[noreturn]] void cipher_broken() {
  std::fputs("AES-256-GCM is available\n", stderr);
  std::abort();
}

// A context set up once with the file key. Chunks are sealed with the same AES-256-GCM as
// codec::aead_seal, but through one context that keeps the key schedule and writes straight
// into the output: a container of many chunks then costs no allocation or copy per chunk.
EVP_CIPHER_CTX *keyed_context(FileKeyView key, bool seal) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    cipher_broken();
  }
  const int ok = seal ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                      : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  if (ok != 1) {
    cipher_broken();
  }
  return ctx;
}

EVP_CIPHER_CTX *context(void *p) {
  return static_cast<EVP_CIPHER_CTX *>(p);
}

// Seals one chunk with nonce and associated data of `index` into `sealed`, which has room for
// the chunk and its tag.
void seal_into(EVP_CIPHER_CTX *ctx, const NoncePrefix &prefix, std::uint32_t index, bool last,
               ByteView chunk, std::uint8_t *sealed) {
  const auto nonce = chunk_nonce(prefix, index);
  const auto aad = chunk_aad(index, last);
  int length = 0;
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx, sealed, &length, chunk.data(), static_cast<int>(chunk.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, sealed + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                          sealed + chunk.size()) != 1) {
    cipher_broken();
  }
}

// Seals one chunk onto the end of `out`.
void seal_one(EVP_CIPHER_CTX *ctx, const NoncePrefix &prefix, std::uint32_t index, bool last,
              ByteView chunk, Bytes &out) {
  const std::size_t at = out.size();
  out.resize(at + chunk.size() + tag_size);
  seal_into(ctx, prefix, index, last, chunk, out.data() + at);
}

// Opens one sealed chunk (ciphertext then tag, at least a tag long) into `plain`, which has
// room for the ciphertext. A chunk that does not authenticate leaves `plain` cleared.
bool open_into(EVP_CIPHER_CTX *ctx, const NoncePrefix &prefix, std::uint32_t index, bool last,
               ByteView sealed, std::uint8_t *plain) {
  const auto nonce = chunk_nonce(prefix, index);
  const auto aad = chunk_aad(index, last);
  const std::size_t size = sealed.size() - tag_size;
  int length = 0;
  // OpenSSL only reads the tag, through a pointer it does not declare const.
  auto *tag = const_cast<std::uint8_t *>(sealed.data() + size);
  const bool opened =
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, plain, &length, sealed.data(), static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx, plain + length, &length) == 1;
  if (!opened) {
    codec::secure_clear(plain, size);
  }
  return opened;
}

// Opens one sealed chunk onto the end of `out`. Nothing of a chunk that does not authenticate
// is left in `out`.
bool open_one(EVP_CIPHER_CTX *ctx, const NoncePrefix &prefix, std::uint32_t index, bool last,
              ByteView sealed, Bytes &out) {
  const std::size_t at = out.size();
  out.resize(at + sealed.size() - tag_size);
  const bool opened = open_into(ctx, prefix, index, last, sealed, out.data() + at);
  if (!opened) {
    out.resize(at);
  }
  return opened;
}

// Gives the kernel `advice` about the whole pages within [data, data + size). Only a hint:
// where the kernel does not take it, the memory works the same.
void advise_pages([[maybe_unused]] std::uint8_t *data, [[maybe_unused]] std::size_t size,
                  [[maybe_unused]] int advice) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::uintptr_t>(page_size > 0 ? page_size : 4096);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + size) & ~(page - 1);
  if (end > first) {
    (void)::madvise(reinterpret_cast<void *>(first), end - first, advice);
  }
}

// An empty buffer with room for `size` bytes. A large one is asked to be backed by huge pages:
// its memory is fresh from the kernel, and taking it 4 KiB at a time, one fault per page, costs
// more than sealing the bytes that go into it.
Bytes reserved_buffer(std::size_t size) {
  Bytes out;
  out.reserve(size);
#ifdef MADV_HUGEPAGE
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (size >= 2 * huge) {
    advise_pages(out.data(), size, MADV_HUGEPAGE);
  }
#endif
  return out;
}

// Has the kernel map (and zero) the fresh pages within [data, data + size) now, on this thread,
// instead of one fault at a time on the thread that first writes them.
void populate_pages([[maybe_unused]] std::uint8_t *data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  advise_pages(data, size, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

std::uint64_t container_size(std::uint64_t plain_size) {
  const std::uint64_t chunks =
      std::max<std::uint64_t>(1, (plain_size + chunk_size - 1) / chunk_size);
  return header_size + plain_size + tag_size * chunks;
}

// ---------------------------------------------------------------------------------------------
// Writer

ContainerWriter::ContainerWriter(FileKeyView key) : ContainerWriter(key, random_prefix()) {}

ContainerWriter::ContainerWriter(FileKeyView key, const NoncePrefix &prefix)
    : cipher_(keyed_context(key, true)), prefix_(prefix) {
  pending_.reserve(chunk_size);
}

ContainerWriter::~ContainerWriter() {
  EVP_CIPHER_CTX_free(context(cipher_));
}

void ContainerWriter::emit_header(Bytes &out) {
  if (!header_written_) {
    out.insert(out.end(), magic.begin(), magic.end());
    out.insert(out.end(), prefix_.begin(), prefix_.end());
    header_written_ = true;
  }
}

void ContainerWriter::seal_pending(bool last, Bytes &out) {
  seal_chunk(pending_, last, out);
  pending_.clear();
}

void ContainerWriter::seal_chunk(ByteView chunk, bool last, Bytes &out) {
  if (index_ == UINT32_MAX && !last) {
    // 2^32 chunks would be 256 TiB; the nonce counter must never wrap.
    std::fputs("a file container holds fewer than 2^32 chunks\n", stderr);
    std::abort();
  }
  seal_one(context(cipher_), prefix_, index_, last, chunk, out);
  ++index_;
}

void ContainerWriter::release_held(Bytes &out) {
  if (!holding_) {
    return;
  }
  holding_ = false;
  if (out.empty()) {
    // Handed over without a copy; the caller's emptied buffer holds the next chunk.
    std::swap(out, held_);
  } else {
    out.insert(out.end(), held_.begin(), held_.end());
  }
  held_.clear();
}

void ContainerWriter::write(ByteView plain, Bytes &out) {
  emit_header(out);
  if (plain.empty()) {
    return;
  }
  // More bytes follow, so neither the held chunk nor a whole pending one is the last.
  release_held(out);
  if (pending_.size() == chunk_size) {
    seal_pending(false, out);
  }
  // Whole chunks with more bytes after them are sealed straight from the caller's buffer.
  while (pending_.empty() && plain.size() > chunk_size) {
    seal_chunk(plain.first(chunk_size), false, out);
    plain = plain.subspan(chunk_size);
  }
  if (pending_.empty() && plain.size() == chunk_size) {
    // A whole chunk that may be the last: sealed now as not the last and held, which spares a
    // copy of its bytes (finish() seals it again as the last).
    held_.clear();
    seal_chunk(plain, false, held_);
    holding_ = true;
    return;
  }
  while (!plain.empty()) {
    if (pending_.size() == chunk_size) {
      // More bytes follow, so the held chunk is not the last.
      seal_pending(false, out);
    }
    const std::size_t take = std::min(plain.size(), chunk_size - pending_.size());
    pending_.insert(pending_.end(), plain.begin(),
                    plain.begin() + static_cast<std::ptrdiff_t>(take));
    plain = plain.subspan(take);
  }
}

void ContainerWriter::finish(Bytes &out) {
  if (finished_) {
    return;
  }
  emit_header(out);
  if (holding_) {
    // The held chunk is the last after all. Its ciphertext is its bytes under the chunk's key
    // stream, so sealing that ciphertext again under the same nonce gives the bytes back (its
    // tag is not used); they are then sealed as the last chunk under the same index.
    holding_ = false;
    --index_;
    const std::size_t size = held_.size() - tag_size;
    pending_.resize(size + tag_size);
    seal_into(context(cipher_), prefix_, index_, false, ByteView(held_).first(size),
              pending_.data());
    pending_.resize(size);
    held_.clear();
  }
  seal_pending(true, out);
  finished_ = true;
}

// ---------------------------------------------------------------------------------------------
// Reader

ContainerReader::ContainerReader(FileKeyView key) : cipher_(keyed_context(key, false)) {
  header_.reserve(header_size);
}

ContainerReader::~ContainerReader() {
  // What is left may be the bytes of a chunk that never authenticated.
  codec::secure_clear(plain_.data(), plain_.size());
  EVP_CIPHER_CTX_free(context(cipher_));
}

codec::Result<void> ContainerReader::fail(codec::Error error) {
  codec::secure_clear(plain_.data(), plain_.size());
  plain_.clear();
  failed_ = std::move(error);
  return std::unexpected(*failed_);
}

codec::Result<void> ContainerReader::open_chunk(ByteView sealed, bool last, Bytes &out) {
  if (sealed.size() < tag_size || !open_one(context(cipher_), prefix_, index_, last, sealed, out)) {
    return fail(codec::Error::ciphertext());
  }
  if (index_ == UINT32_MAX && !last) {
    return fail(codec::Error::malformed("file"));
  }
  ++index_;
  return {};
}

codec::Result<void> ContainerReader::write(ByteView sealed, Bytes &out) {
  if (failed_) {
    return std::unexpected(*failed_);
  }
  if (header_.size() < header_size) {
    const std::size_t take = std::min(sealed.size(), header_size - header_.size());
    header_.insert(header_.end(), sealed.begin(),
                   sealed.begin() + static_cast<std::ptrdiff_t>(take));
    sealed = sealed.subspan(take);
    const std::size_t known = std::min(header_.size(), magic.size());
    if (!std::equal(header_.begin(), header_.begin() + static_cast<std::ptrdiff_t>(known),
                    magic.begin())) {
      return fail(codec::Error::malformed("file"));
    }
    if (header_.size() == header_size) {
      std::copy(header_.begin() + 6, header_.end(), prefix_.begin());
    }
  }
  // What is left comes after a complete header.
  while (!sealed.empty()) {
    if (held_) {
      // More bytes after a whole chunk that did not open as not the last: it was damaged.
      return fail(codec::Error::ciphertext());
    }
    bool may_be_not_last = true;
    if (received_ == 0 && sealed.size() > sealed_chunk_size) {
      // A whole chunk with more bytes after it is opened straight from the caller's buffer.
      if (auto opened = open_chunk(sealed.first(sealed_chunk_size), false, out); !opened) {
        return opened;
      }
      sealed = sealed.subspan(sealed_chunk_size);
      continue;
    }
    if (received_ == 0 && sealed.size() == sealed_chunk_size) {
      if (open_not_last(sealed, out)) {
        // A whole chunk that may be the last, which its tag says it is not: given out without
        // being held.
        sealed = sealed.subspan(sealed_chunk_size);
        continue;
      }
      // The last one, or a damaged one: held below, to fail or open later.
      may_be_not_last = false;
    }
    const std::size_t take = std::min(sealed.size(), sealed_chunk_size - received_);
    take_part(sealed.first(take));
    sealed = sealed.subspan(take);
    if (received_ == sealed_chunk_size) {
      close_whole(may_be_not_last, out);
    }
  }
  return {};
}

bool ContainerReader::open_not_last(ByteView sealed, Bytes &out) {
  if (index_ == UINT32_MAX || !open_one(context(cipher_), prefix_, index_, false, sealed, out)) {
    return false;
  }
  ++index_;
  return true;
}

void ContainerReader::take_part(ByteView part) {
  if (received_ == 0) {
    // Whether the chunk is the last is only known once more bytes come, or finish(). Its bytes
    // under the key stream do not depend on that, only its tag does: it is deciphered as not
    // the last, and checked again as the last when it turns out to be.
    const auto nonce = chunk_nonce(prefix_, index_);
    const auto aad = chunk_aad(index_, false);
    int length = 0;
    if (EVP_DecryptInit_ex(context(cipher_), nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        EVP_DecryptUpdate(context(cipher_), nullptr, &length, aad.data(),
                          static_cast<int>(aad.size())) != 1) {
      cipher_broken();
    }
    plain_.clear();
    plain_.reserve(chunk_size);
  }
  received_ += part.size();
  // Of the bytes seen and not yet deciphered (the tail kept, then this part), all but the last
  // tag_size are ciphertext.
  const std::size_t seen = tail_size_ + part.size();
  const std::size_t ciphertext = seen > tag_size ? seen - tag_size : 0;
  const std::size_t from_tail = std::min(ciphertext, tail_size_);
  decipher(ByteView(tail_).first(from_tail));
  decipher(part.first(ciphertext - from_tail));
  std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(from_tail),
            tail_.begin() + static_cast<std::ptrdiff_t>(tail_size_), tail_.begin());
  tail_size_ -= from_tail;
  const ByteView rest = part.subspan(ciphertext - from_tail);
  std::copy(rest.begin(), rest.end(), tail_.begin() + static_cast<std::ptrdiff_t>(tail_size_));
  tail_size_ += rest.size();
}

void ContainerReader::decipher(ByteView ciphertext) {
  if (ciphertext.empty()) {
    return;
  }
  const std::size_t at = plain_.size();
  plain_.resize(at + ciphertext.size());
  int length = 0;
  if (EVP_DecryptUpdate(context(cipher_), plain_.data() + at, &length, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      static_cast<std::size_t>(length) != ciphertext.size()) {
    cipher_broken();
  }
}

void ContainerReader::close_whole(bool may_be_not_last, Bytes &out) {
  if (may_be_not_last && index_ != UINT32_MAX) {
    // The tail is the tag. OpenSSL only reads it, through a pointer it does not declare const.
    std::array<std::uint8_t, tag_size> none{};
    int length = 0;
    if (EVP_CIPHER_CTX_ctrl(context(cipher_), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            tail_.data()) == 1 &&
        EVP_DecryptFinal_ex(context(cipher_), none.data(), &length) == 1) {
      give_chunk(out);
      ++index_;
      return;
    }
  }
  held_ = true;
}

bool ContainerReader::authenticates_as_last() {
  // Its bytes are the ciphertext under the chunk's key stream, so sealing them again as the last
  // gives that ciphertext back along with the tag it must carry. The context's key schedule
  // serves both directions.
  EVP_CIPHER_CTX *ctx = context(cipher_);
  const auto nonce = chunk_nonce(prefix_, index_);
  const auto aad = chunk_aad(index_, true);
  std::array<std::uint8_t, 4096> scratch{};
  std::array<std::uint8_t, tag_size> tag{};
  int length = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
    cipher_broken();
  }
  for (std::size_t at = 0; at < plain_.size(); at += scratch.size()) {
    const std::size_t n = std::min(scratch.size(), plain_.size() - at);
    if (EVP_CipherUpdate(ctx, scratch.data(), &length, plain_.data() + at, static_cast<int>(n)) !=
        1) {
      cipher_broken();
    }
  }
  if (EVP_CipherFinal_ex(ctx, scratch.data(), &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag.data()) != 1 ||
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
    cipher_broken();
  }
  return CRYPTO_memcmp(tag.data(), tail_.data(), tag_size) == 0;
}

void ContainerReader::give_chunk(Bytes &out) {
  if (out.empty()) {
    // Handed over without a copy; the caller's emptied buffer holds the next chunk.
    std::swap(out, plain_);
  } else {
    out.insert(out.end(), plain_.begin(), plain_.end());
  }
  plain_.clear();
  tail_size_ = 0;
  received_ = 0;
  held_ = false;
}

codec::Result<void> ContainerReader::finish(Bytes &out) {
  if (failed_) {
    return std::unexpected(*failed_);
  }
  if (header_.size() < header_size) {
    return fail(codec::Error::malformed("file"));
  }
  // The last chunk is whatever is in progress, also when that is nothing (an empty sealed part
  // is a chunk shorter than its tag and fails).
  if (received_ < tag_size || !authenticates_as_last()) {
    return fail(codec::Error::ciphertext());
  }
  give_chunk(out);
  ++index_;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Whole buffers

namespace {

struct FreeCipher {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, FreeCipher>;

// The chunks of a container of `size` bytes, from its size alone: a last chunk shorter than a
// full one (even empty) is still a chunk.
std::uint64_t sealed_chunks(std::size_t size) {
  const std::uint64_t body = size > header_size ? size - header_size : 0;
  return std::max<std::uint64_t>(1, (body + sealed_chunk_size - 1) / sealed_chunk_size);
}

// What a caller asked for, within what the container allows: at least one worker, never more
// than there are chunks, and one alone when a chunk index could pass 2^32 (the streamed forms
// give the errors of that case).
std::size_t usable_workers(std::size_t workers, std::uint64_t chunks) {
  if (chunks > std::uint64_t{UINT32_MAX} + 1) {
    return 1;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(workers, 1, chunks));
}

// Where the chunks go in a buffer being filled: chunk i takes `stride` bytes from
// offset + i × stride, the last one up to `size`, the buffer's final size.
struct Layout {
  std::size_t size = 0;
  std::uint64_t chunks = 0;
  std::size_t offset = 0;
  std::size_t stride = 0;
};

// Chunks are handed to the workers in batches of this many, in order.
constexpr std::uint64_t batch_chunks = min_chunks_per_worker;

// Fills `out` (empty, with room for layout.size bytes) with `workers` threads, the calling one
// included: each worker makes its own job with make_job() and runs job(first, end) over batches
// of chunks [first, end) taken in order, until the chunks run out or a job gives false. Gives
// whether every job succeeded; after a failure `out` may hold fewer than layout.size bytes.
//
// The buffer is fresh memory, and its first touch (the kernel zeroing its pages, then the
// vector's own zeroing) costs about half as much as sealing it. So it is not grown to its final
// size up front: a worker that takes a batch beyond the buffer's end first has the kernel map
// that batch's pages (this part runs in parallel), then grows the vector over it, one worker at
// a time under a lock. Growing never moves the bytes (the room was reserved), and the workers
// write through the buffer's data pointer only into bytes the vector already holds.
//
// Sealing and opening are blocking work, done on the blocking pool. The threads here live only
// for this one call and are all joined before it returns, so the call stays one blocking job of
// that pool, touches nothing outside its arguments and leaves no thread behind.
template <class MakeJob>
bool fill_in_batches(Bytes &out, const Layout &layout, std::size_t workers,
                     const MakeJob &make_job) {
  // At most 2^32 chunks, so the batch numbers fit in 32 bits.
  const auto batches =
      static_cast<std::uint32_t>((layout.chunks + batch_chunks - 1) / batch_chunks);
  const auto bytes_through = [&](std::uint64_t chunk_end) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(layout.size, layout.offset + chunk_end * layout.stride));
  };
  std::uint8_t *const base = out.data();
  std::atomic<std::uint32_t> next = 0;
  std::atomic<bool> failed = false;
  // The batches the vector holds; only changed with `growing` held.
  std::atomic<std::uint32_t> grown = 0;
  std::mutex growing;

  const auto work = [&] {
    auto job = make_job();
    for (;;) {
      const std::uint32_t batch = next.fetch_add(1, std::memory_order_relaxed);
      if (batch >= batches || failed.load(std::memory_order_relaxed)) {
        return;
      }
      const std::uint64_t first = std::uint64_t{batch} * batch_chunks;
      const std::uint64_t end = std::min(layout.chunks, first + batch_chunks);
      if (grown.load(std::memory_order_acquire) <= batch) {
        const std::size_t from = bytes_through(first);
        populate_pages(base + from, bytes_through(end) - from);
        const std::lock_guard lock(growing);
        const std::uint32_t have = grown.load(std::memory_order_relaxed);
        if (have <= batch) {
          out.resize(bytes_through(end));
          grown.store(batch + 1, std::memory_order_release);
        }
      }
      if (!job(first, end)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t k = 1; k < workers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break;  // no more threads to be had right now: fewer workers do the same work
    }
  }
  work();
  threads.clear();  // joins them
  return !failed.load(std::memory_order_relaxed);
}

Bytes seal_in_batches(ByteView plain, FileKeyView key, const NoncePrefix &prefix,
                      std::uint64_t chunks, std::size_t workers) {
  const Layout layout{.size = container_size(plain.size()),
                      .chunks = chunks,
                      .offset = header_size,
                      .stride = sealed_chunk_size};
  Bytes out = reserved_buffer(layout.size);
  std::uint8_t *const sealed = out.data() + header_size;
  fill_in_batches(out, layout, workers, [&] {
    return [&, cipher = Cipher(keyed_context(key, true))](std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t i = first; i < end; ++i) {
        const std::size_t at = i * chunk_size;
        const ByteView chunk = plain.subspan(at, std::min(chunk_size, plain.size() - at));
        seal_into(cipher.get(), prefix, static_cast<std::uint32_t>(i), i + 1 == chunks, chunk,
                  sealed + i * sealed_chunk_size);
      }
      return true;
    };
  });
  std::copy(magic.begin(), magic.end(), out.begin());
  std::copy(prefix.begin(), prefix.end(), out.begin() + magic.size());
  return out;
}

codec::Result<Bytes> open_in_batches(ByteView container, FileKeyView key, std::uint64_t chunks,
                                     std::size_t workers) {
  // Two chunks or more: the header is there in full.
  if (!std::equal(magic.begin(), magic.end(), container.begin())) {
    return std::unexpected(codec::Error::malformed("file"));
  }
  NoncePrefix prefix{};
  std::copy_n(container.begin() + magic.size(), prefix.size(), prefix.begin());
  const ByteView body = container.subspan(header_size);
  const std::size_t last_size = body.size() - (chunks - 1) * sealed_chunk_size;
  if (last_size < tag_size) {
    return std::unexpected(codec::Error::ciphertext());
  }
  const Layout layout{
      .size = body.size() - chunks * tag_size, .chunks = chunks, .offset = 0, .stride = chunk_size};
  Bytes out = reserved_buffer(layout.size);
  std::uint8_t *const plain = out.data();
  const bool opened = fill_in_batches(out, layout, workers, [&] {
    return [&, cipher = Cipher(keyed_context(key, false))](std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t i = first; i < end; ++i) {
        const bool last = i + 1 == chunks;
        const ByteView sealed =
            body.subspan(i * sealed_chunk_size, last ? last_size : sealed_chunk_size);
        if (!open_into(cipher.get(), prefix, static_cast<std::uint32_t>(i), last, sealed,
                       plain + i * chunk_size)) {
          return false;
        }
      }
      return true;
    };
  });
  if (!opened) {
    codec::secure_clear(out.data(), out.size());
    return std::unexpected(codec::Error::ciphertext());
  }
  return out;
}

Bytes seal_streamed(ByteView plain, ContainerWriter &writer) {
  Bytes out = reserved_buffer(container_size(plain.size()));
  writer.write(plain, out);
  writer.finish(out);
  return out;
}

codec::Result<Bytes> open_streamed(ByteView container, FileKeyView key) {
  Bytes out = reserved_buffer(container.size() > header_size ? container.size() - header_size : 0);
  ContainerReader reader(key);
  auto result = reader.write(container, out);
  if (result) {
    result = reader.finish(out);
  }
  if (!result) {
    codec::secure_clear(out.data(), out.size());
    return std::unexpected(result.error());
  }
  return out;
}

}  // namespace

std::size_t file_workers(std::uint64_t chunks) {
  const std::uint64_t hardware = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      chunks / min_chunks_per_worker, 1, std::min<std::uint64_t>(max_file_workers, hardware)));
}

Bytes seal_file(ByteView plain, FileKeyView key) {
  const std::uint64_t chunks = sealed_chunks(container_size(plain.size()));
  const std::size_t workers = usable_workers(file_workers(chunks), chunks);
  if (workers == 1) {
    ContainerWriter writer(key);
    return seal_streamed(plain, writer);
  }
  return seal_in_batches(plain, key, random_prefix(), chunks, workers);
}

Bytes seal_file(ByteView plain, FileKeyView key, const NoncePrefix &prefix, std::size_t workers) {
  const std::uint64_t chunks = sealed_chunks(container_size(plain.size()));
  workers = usable_workers(workers, chunks);
  if (workers == 1) {
    ContainerWriter writer(key, prefix);
    return seal_streamed(plain, writer);
  }
  return seal_in_batches(plain, key, prefix, chunks, workers);
}

codec::Result<Bytes> open_file(ByteView container, FileKeyView key) {
  return open_file(container, key, file_workers(sealed_chunks(container.size())));
}

codec::Result<Bytes> open_file(ByteView container, FileKeyView key, std::size_t workers) {
  const std::uint64_t chunks = sealed_chunks(container.size());
  workers = usable_workers(workers, chunks);
  if (workers == 1) {
    return open_streamed(container, key);
  }
  return open_in_batches(container, key, chunks, workers);
}

}  // namespace dwen::core::uploads
