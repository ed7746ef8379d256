# The published key list compiled into the build. AV_PUBLISHED_KEYS_FILE names a JSON
# document {"keys": [...]}; its bytes are embedded unchanged in the library
# av_published_keys, which defines archive::publishedKeysDocument().
set(AV_PUBLISHED_KEYS_FILE "${PROJECT_SOURCE_DIR}/keys/published_keys.json"
    CACHE FILEPATH "JSON document of the published Ed25519 keys that archives are checked against")

set(_av_keys_cc "${PROJECT_BINARY_DIR}/generated/published_keys_document.cc")
add_custom_command(
  OUTPUT ${_av_keys_cc}
  COMMAND ${CMAKE_COMMAND} -DIN=${AV_PUBLISHED_KEYS_FILE} -DOUT=${_av_keys_cc}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_published_keys.cmake
  DEPENDS ${AV_PUBLISHED_KEYS_FILE} ${PROJECT_SOURCE_DIR}/cmake/embed_published_keys.cmake
  COMMENT "Embedding published keys from ${AV_PUBLISHED_KEYS_FILE}"
  VERBATIM)
add_library(av_published_keys STATIC ${_av_keys_cc})
# The generated source includes one archive header; nothing else sees this directory.
target_include_directories(av_published_keys PRIVATE ${PROJECT_SOURCE_DIR}/src)
