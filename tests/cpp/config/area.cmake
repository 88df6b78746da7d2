# The front-end table's manifest (table key and file per line), to check the table against, and
# the account service's address, which the page's policy must name, and the project's version.
target_compile_definitions(test_config PRIVATE
  FRONTEND_MANIFEST="$<TARGET_PROPERTY:frontend_assets,ORQUEL_ASSET_MANIFEST>"
  ORQUEL_API_BASE_URL="${ORQUEL_API_BASE_URL}"
  ORQUEL_VERSION="${PROJECT_VERSION}")
