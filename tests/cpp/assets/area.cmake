# Fixture tables made by the real generator, the generator's CHD builder, and the generator itself
# for the tests that run it as a process.
orquel_embed_assets(assets_fixture NAMESPACE fixture ROOT ${CMAKE_CURRENT_LIST_DIR}/fixture)
# A table without a page, for the requests that find nothing at all.
orquel_embed_assets(assets_fixture_bare NAMESPACE fixture_bare
                    ROOT ${CMAKE_CURRENT_LIST_DIR}/fixture/styles)

target_sources(test_assets PRIVATE ${PROJECT_SOURCE_DIR}/tools/embed-assets/chd.cpp)
target_include_directories(test_assets PRIVATE ${PROJECT_SOURCE_DIR}/tools/embed-assets)
target_link_libraries(test_assets PRIVATE assets_fixture assets_fixture_bare
                      PkgConfig::BROTLI PkgConfig::SODIUM)
target_compile_definitions(test_assets PRIVATE
  EMBED_ASSETS_EXE="$<TARGET_FILE:embed_assets>"
  ASSETS_FIXTURE_DIR="${CMAKE_CURRENT_LIST_DIR}/fixture")
add_dependencies(test_assets embed_assets)
