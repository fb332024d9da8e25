// Decompression of request bodies (gzip, zlib-format deflate, brotli) with the output
// bounded, so that a small compressed body cannot grow past the plain-body limit.
#include <array>
#include <memory>

#include <brotli/decode.h>
#include <zlib.h>

#include "api/decode_internal.h"

namespace route::decode {
namespace {

using util::Error;

constexpr std::string_view kTooLarge = "request body too large after decompression";
constexpr std::string_view kTruncated = "unexpected EOF";
constexpr size_t kChunk = 64 * 1024;

// kFailed leaves an error text in the output string; kTooLarge leaves the output string untouched,
// and DecodeContent supplies the message.
enum class Outcome { kOk, kFailed, kTooLarge };

// Appends a chunk unless the output would pass the bound.
bool Append(std::string* out, const char* data, size_t n) {
  // Checked before the copy, so the result never exceeds the bound; exactly kMaxDecodedBody bytes
  // still pass.
  if (out->size() + n > kMaxDecodedBody) return false;
  out->append(data, n);
  return true;
}

// gzip (also several members one after another) or zlib format; on failure *out holds
// the error text.
Outcome Inflate(std::string_view in, bool gzip, std::string* out) {
  z_stream zs{};
  // 15 is the largest window, 32 KiB; adding 16 makes zlib expect a gzip header and trailer
  // instead of the zlib ones.
  if (inflateInit2(&zs, gzip ? 15 + 16 : 15) != Z_OK) {
    *out = "zlib: cannot initialise the decompressor";
    return Outcome::kFailed;
  }
  // Set up only after a successful init, so inflateEnd runs on every return below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  std::string_view prefix = gzip ? "gzip: " : "zlib: ";
  // zlib declares its input pointer non-const; inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string result;
  std::array<char, kChunk> buf;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Output is taken before rc is examined, because the call that reports the end or an error can
    // also have produced bytes. 100 KiB of output, for example, needs at least two rounds of the
    // 64 KiB buffer.
    if (!Append(&result, buf.data(), buf.size() - zs.avail_out)) return Outcome::kTooLarge;
    if (rc == Z_STREAM_END) {
      // The reset keeps next_in and avail_in, so decoding goes on at the next member and appends
      // to the same result. Bytes after a gzip member must therefore form another member, or the
      // body fails; bytes after a zlib stream are ignored.
      if (gzip && zs.avail_in > 0 && inflateReset(&zs) == Z_OK) continue;
      break;
    }
    if (rc == Z_OK) continue;
    // No progress with all input used means the stream was cut short. An empty body ends here too.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      *out = kTruncated;
    } else {
      *out = std::string(prefix) + (zs.msg ? zs.msg : "invalid data");
    }
    return Outcome::kFailed;
  }
  *out = std::move(result);
  return Outcome::kOk;
}

Outcome Unbrotli(std::string_view in, std::string* out) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) {
    *out = "brotli: cannot initialise the decompressor";
    return Outcome::kFailed;
  }
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_in = in.size();
  std::string result;
  std::array<char, kChunk> buf;
  for (;;) {
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf.data());
    size_t avail_out = buf.size();
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                           &avail_out, &next_out, nullptr);
    if (!Append(&result, buf.data(), buf.size() - avail_out)) return Outcome::kTooLarge;
    // Input left after the end of the brotli stream is ignored.
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole body was handed over at the start, so a request for more input means it is
    // truncated.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      *out = kTruncated;
    } else {
      *out = std::string("brotli: corrupt input (") +
             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())) + ")";
    }
    return Outcome::kFailed;
  }
  *out = std::move(result);
  return Outcome::kOk;
}

}  // namespace

Error DecodeContent(std::string_view encoding, std::string_view raw, std::string* storage,
                    std::string_view* body) {
  Outcome outcome;
  // The comparison is exact: "GZIP" or a list such as "gzip, br" takes the last branch and passes
  // the body through unchanged.
  if (encoding == "gzip") {
    outcome = Inflate(raw, true, storage);
  } else if (encoding == "deflate") {
    outcome = Inflate(raw, false, storage);
  } else if (encoding == "br" || encoding == "brotli") {
    outcome = Unbrotli(raw, storage);
  } else {
    *body = raw;
    return {};
  }
  // The size limit is the one failure returned as an error from here.
  if (outcome == Outcome::kTooLarge) return Error::Make(std::string(kTooLarge));
  // On kFailed the storage holds the decompressor's error text, which becomes the body.
  *body = *storage;
  return {};
}

}  // namespace route::decode
