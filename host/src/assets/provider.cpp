// The asset provider: lookup through the CHD index and Brotli decompression on every request.
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "host/asset_index.hpp"

namespace host {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The bytes of one complete stream; nothing when it is damaged, truncated or followed by more.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  // One decoder per call; the deleter destroys it on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // The buffer starts at four times the input with a floor of 1024 bytes, so a 300-byte stream
  // gets 1200 bytes. It doubles whenever the decoder runs out of room.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 1024));
  std::size_t total = 0;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t avail_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Recomputed from the pointer because a resize may move the buffer; the next pass rebuilds
    // next_out from total.
    total = static_cast<std::size_t>(next_out - out.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes left over after a complete stream make the asset unusable.
        if (avail_in != 0) return std::nullopt;
        out.resize(total);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

AssetProvider::AssetProvider(const AssetTable& table,
                             std::span<const std::string_view> script_hashes,
                             std::span<const PageScriptHashes> page_hashes)
    : table_(table), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  const auto count = static_cast<std::uint32_t>(table_.entries.size());
  // Any key lands in some slot, so the stored path is compared before the entry is used.
  const std::uint32_t slot = lookup_slot(key, table_.hash_key, table_.displacements, count);
  if (slot >= count) return std::nullopt;
  const AssetEntry& entry = table_.entries[slot];
  if (entry.path != key) return std::nullopt;
  return decompress(entry.brotli);
}

// The hashes listed for this page come first, then the ones shared by all pages.
std::vector<std::string_view> AssetProvider::page_hashes(std::string_view page) const {
  std::vector<std::string_view> hashes;
  for (const PageScriptHashes& p : page_hashes_) {
    if (p.page == page) hashes.insert(hashes.end(), p.hashes.begin(), p.hashes.end());
  }
  hashes.insert(hashes.end(), script_hashes_.begin(), script_hashes_.end());
  return hashes;
}

}  // namespace host
