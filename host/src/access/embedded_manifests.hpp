// The permission manifests the build embeds from host/permissions/ (generated table), read by the
// catalogue.
#pragma once

#include <cstddef>
#include <string_view>

namespace host::detail {

struct EmbeddedManifest {
  std::string_view file;
  std::string_view text;
};

extern const EmbeddedManifest kEmbeddedManifests[];
extern const std::size_t kEmbeddedManifestCount;

}  // namespace host::detail
