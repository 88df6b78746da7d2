# cmake -DMANIFEST_DIR=<dir> -DOUT=<file.cpp> -P embed-manifests.cmake
file(GLOB manifests ${MANIFEST_DIR}/*.json)
list(SORT manifests)
set(delim "host_manifest")
set(body "")
list(LENGTH manifests count)
foreach(manifest ${manifests})
  get_filename_component(name ${manifest} NAME)
  file(READ ${manifest} text)
  string(FIND "${text}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"${delim}(${text})${delim}\"},\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from host/permissions/*.json; do not edit.
#include \"access/embedded_manifests.hpp\"

namespace host::detail {
const EmbeddedManifest kEmbeddedManifests[] = {
${body}};
const std::size_t kEmbeddedManifestCount = ${count};
}  // namespace host::detail
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
