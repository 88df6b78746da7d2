# The front-end table's manifest (table key and file per line), to check the table against.
target_compile_definitions(test_config PRIVATE
  FRONTEND_MANIFEST="$<TARGET_PROPERTY:frontend_assets,ORQUEL_ASSET_MANIFEST>")
