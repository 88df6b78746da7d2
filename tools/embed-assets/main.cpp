// embed-assets: writes the C++ asset table of a front-end tree.
//
//   embed-assets --manifest <file> --namespace <ns> --cpp <out.cpp> --hpp <out.hpp>
//
// The manifest has one line per file, "<table key>\t<file on disk>". Every file becomes one
// Brotli stream, stored in the slot order of a CHD index over the keys; every script also gets
// a CSP hash. The output depends only on the keys and the files' bytes.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "chd.hpp"

namespace {

constexpr int kMaxKeyAttempts = 1000;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Asset {
  std::string key;
  std::string file;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> brotli;
};

std::vector<std::uint8_t> read_file(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw Failure("cannot read " + file + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    bytes.insert(bytes.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throw Failure("cannot read " + file + ": " + std::strerror(err));
  return bytes;
}

std::vector<std::uint8_t> compress(const Asset& a) {
  std::size_t size = BrotliEncoderMaxCompressedSize(a.bytes.size());
  if (size == 0) throw Failure("file too large to compress: " + a.file);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             a.bytes.size(), a.bytes.data(), &size, out.data())) {
    throw Failure("brotli failed on " + a.file);
  }
  out.resize(size);
  return out;
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// "'sha256-<Base64>'" over the text with CR LF pairs as LF.
std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, text.data(), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal holding exactly `s`; octal escapes cannot run into the next character.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool valid_identifier(std::string_view id) {
  if (id.empty() || (id.front() >= '0' && id.front() <= '9')) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// "a" or "a::b": each part an identifier.
bool valid_namespace(std::string_view ns) {
  for (;;) {
    const std::size_t sep = ns.find("::");
    if (!valid_identifier(ns.substr(0, sep))) return false;
    if (sep == std::string_view::npos) return true;
    ns.remove_prefix(sep + 2);
  }
}

std::vector<Asset> read_manifest(const std::string& manifest) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) throw Failure("cannot read " + manifest + ": " + std::strerror(errno));
  std::vector<Asset> assets;
  std::set<std::string> keys;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      throw Failure(manifest + ":" + std::to_string(number) + ": expected <key>\\t<file>");
    }
    Asset a;
    a.key = line.substr(0, tab);
    a.file = line.substr(tab + 1);
    if (a.key.size() < 2 || a.key.front() != '/' || a.key.back() == '/') {
      throw Failure("bad table key \"" + a.key + "\" for " + a.file +
                    ": it must start with \"/\" and name a file");
    }
    if (!keys.insert(a.key).second) throw Failure("two files for table key " + a.key);
    assets.push_back(std::move(a));
  }
  return assets;
}

void write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw Failure("cannot write " + tmp + ": " + std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) throw Failure("cannot write " + path + ": " + ec.message());
}

std::string header_text(const std::string& ns) {
  std::ostringstream h;
  h << "// Generated by embed-assets. Do not edit.\n"
       "#pragma once\n\n"
       "#include <span>\n#include <string_view>\n\n#include \"host/assets.hpp\"\n\n"
    << "namespace " << ns << " {\n\n"
    << "extern const host::AssetTable FRONTEND_ASSETS;\n"
       "extern const std::span<const std::string_view> SCRIPT_HASHES;\n"
       "extern const std::span<const host::PageScriptHashes> PAGE_SCRIPT_HASHES;\n\n"
    << "}  // namespace " << ns << "\n";
  return h.str();
}

std::string source_text(const std::string& ns, const std::string& header,
                        const std::vector<Asset>& by_slot, const embed::ChdIndex& index,
                        const std::vector<std::string>& hashes) {
  std::ostringstream c;
  c << "// Generated by embed-assets. Do not edit.\n#include " << literal(header)
    << "\n\n#include <cstdint>\n#include <utility>\n\n"
    << "namespace " << ns << " {\nnamespace {\n\n";
  for (std::size_t i = 0; i < by_slot.size(); ++i) {
    const Asset& a = by_slot[i];
    c << "// " << literal(a.key) << ": " << a.bytes.size() << " bytes, " << a.brotli.size()
      << " compressed\n";
    c << "constexpr std::uint8_t kData" << i << "[] = {";
    for (std::size_t j = 0; j < a.brotli.size(); ++j) {
      if (j % 24 == 0) c << "\n";
      c << static_cast<unsigned>(a.brotli[j]) << ",";
    }
    c << "\n};\n";
  }
  if (!by_slot.empty()) {
    c << "\nconstexpr host::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < by_slot.size(); ++i) {
      c << "    {std::string_view(" << literal(by_slot[i].key) << ", " << by_slot[i].key.size()
        << "), kData" << i << "},\n";
    }
    c << "};\n\nconstexpr std::pair<std::uint32_t, std::uint32_t> kDisplacements[] = {\n";
    for (const auto& [d1, d2] : index.displacements) c << "    {" << d1 << "u, " << d2 << "u},\n";
    c << "};\n";
  }
  if (!hashes.empty()) {
    c << "\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : hashes) c << "    " << literal(h) << ",\n";
    c << "};\n";
  }
  c << "\n}  // namespace\n\n";
  char key[32];
  std::snprintf(key, sizeof key, "0x%016llxULL", static_cast<unsigned long long>(index.hash_key));
  if (by_slot.empty()) {
    c << "constinit const host::AssetTable FRONTEND_ASSETS{" << key << ", {}, {}};\n";
  } else {
    c << "constinit const host::AssetTable FRONTEND_ASSETS{" << key
      << ", kDisplacements, kEntries};\n";
  }
  c << "constinit const std::span<const std::string_view> SCRIPT_HASHES{"
    << (hashes.empty() ? "" : "kScriptHashes") << "};\n"
    << "constinit const std::span<const host::PageScriptHashes> PAGE_SCRIPT_HASHES{};\n\n"
    << "}  // namespace " << ns << "\n";
  return c.str();
}

int run(int argc, char** argv) {
  std::string manifest, ns, cpp, hpp;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) throw Failure("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--manifest")
      manifest = value;
    else if (arg == "--namespace")
      ns = value;
    else if (arg == "--cpp")
      cpp = value;
    else if (arg == "--hpp")
      hpp = value;
    else
      throw Failure("unknown option " + arg);
  }
  if (manifest.empty() || cpp.empty() || hpp.empty()) {
    throw Failure("usage: embed-assets --manifest <file> --namespace <ns> --cpp <out> --hpp <out>");
  }
  if (!valid_namespace(ns)) throw Failure("bad namespace \"" + ns + "\"");
  if (sodium_init() < 0) throw Failure("libsodium failed to initialise");

  std::vector<Asset> assets = read_manifest(manifest);
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  std::vector<std::string> keys;
  std::vector<std::string> hashes;
  for (Asset& a : assets) {
    a.bytes = read_file(a.file);
    a.brotli = compress(a);
    keys.push_back(a.key);
    if (is_script(a.key)) hashes.push_back(script_hash(a.bytes));
  }

  const std::optional<embed::ChdIndex> index = embed::build_chd(keys, kMaxKeyAttempts);
  if (!index) {
    throw Failure("no perfect-hash key separates the " + std::to_string(keys.size()) +
                  " table keys after " + std::to_string(kMaxKeyAttempts) + " attempts");
  }
  std::vector<Asset> by_slot;
  by_slot.reserve(assets.size());
  for (const std::size_t k : index->key_at_slot) by_slot.push_back(std::move(assets[k]));

  const std::string header = std::filesystem::path(hpp).filename().string();
  write_file(hpp, header_text(ns));
  write_file(cpp, source_text(ns, header, by_slot, *index, hashes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed-assets: error: " << e.what() << "\n";
    return 1;
  }
}
