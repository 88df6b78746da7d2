# Embeds the permission manifests of host/permissions/ into host_core as a table of texts, read by
# builtin_permission_catalogue(). Many of their permissions (all of core:app, core:image,
# core:menu, core:path, core:resources, core:tray and core:webview, and most of core:window) allow
# commands that no plugin of the host has. Kept: part of the capability format, which resolves
# them through core:default; no plugin answers them yet.
file(GLOB HOST_PERMISSION_MANIFESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.json)
set(HOST_PERMISSION_TABLE ${CMAKE_CURRENT_BINARY_DIR}/permission_manifests.cpp)
add_custom_command(
  OUTPUT ${HOST_PERMISSION_TABLE}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST_DIR=${CMAKE_CURRENT_LIST_DIR} -DOUT=${HOST_PERMISSION_TABLE}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed-manifests.cmake
  DEPENDS ${HOST_PERMISSION_MANIFESTS} ${CMAKE_CURRENT_LIST_DIR}/embed-manifests.cmake
  COMMENT "Embedding permission manifests")
target_sources(host_core PRIVATE ${HOST_PERMISSION_TABLE})
