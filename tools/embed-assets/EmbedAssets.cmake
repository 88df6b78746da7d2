# orquel_embed_assets(<target> NAMESPACE <ns> ROOT <dir> [EXTRA <key>=<file> ...])
#
# Makes the static library <target> from a generated <target>.cpp and <target>.hpp that declare,
# in namespace <ns>, FRONTEND_ASSETS, SCRIPT_HASHES and PAGE_SCRIPT_HASHES. Every file under ROOT
# is in the table under "/" + its relative path; EXTRA adds files under keys of their own.
# The table is rebuilt when a file under ROOT changes, appears or disappears.
function(orquel_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 EA "" "NAMESPACE;ROOT" "EXTRA")
  if(NOT EA_NAMESPACE OR NOT EA_ROOT)
    message(FATAL_ERROR "orquel_embed_assets(${target}): NAMESPACE and ROOT are required")
  endif()
  if(EA_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orquel_embed_assets(${target}): unexpected ${EA_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(root "${EA_ROOT}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "orquel_embed_assets(${target}): ROOT ${root} is not a folder")
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${root}/*")
  list(SORT files)
  set(manifest "")
  set(inputs "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${root}" "${file}")
    string(APPEND manifest "/${rel}\t${file}\n")
    list(APPEND inputs "${file}")
  endforeach()
  foreach(extra IN LISTS EA_EXTRA)
    if(NOT extra MATCHES "^(/[^=]+)=(.+)$")
      message(FATAL_ERROR "orquel_embed_assets(${target}): EXTRA wants <key>=<file>, got ${extra}")
    endif()
    set(key "${CMAKE_MATCH_1}")
    get_filename_component(file "${CMAKE_MATCH_2}" ABSOLUTE)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "orquel_embed_assets(${target}): ${file} (for ${key}) does not exist; "
                          "run scripts/setup.sh to install the npm packages")
    endif()
    string(APPEND manifest "${key}\t${file}\n")
    list(APPEND inputs "${file}")
  endforeach()

  # The manifest changes (and so triggers the generator) only when the set of files does.
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${out}")
  file(WRITE "${out}/manifest.txt.new" "${manifest}")
  file(COPY_FILE "${out}/manifest.txt.new" "${out}/manifest.txt" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}/manifest.txt.new")

  add_custom_command(
    OUTPUT "${out}/${target}.cpp" "${out}/${target}.hpp"
    COMMAND embed_assets --manifest "${out}/manifest.txt" --namespace "${EA_NAMESPACE}"
            --cpp "${out}/${target}.cpp" --hpp "${out}/${target}.hpp"
    DEPENDS embed_assets "${out}/manifest.txt" ${inputs}
    COMMENT "Embedding assets of ${root} into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${out}/${target}.cpp" "${out}/${target}.hpp")
  get_filename_component(host_include "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../host/include"
                         ABSOLUTE)
  target_include_directories(${target} PUBLIC "${out}" "${host_include}")
  # What went in, key and file per line, for tests that compare the table with its sources.
  set_target_properties(${target} PROPERTIES ORQUEL_ASSET_MANIFEST "${out}/manifest.txt")
endfunction()
