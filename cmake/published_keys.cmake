# The published key list compiled into the build. AV_PUBLISHED_KEYS_FILE names a JSON
# document {"keys": [...]}; its bytes are embedded unchanged in the library
# av_published_keys, which defines av::archive::PublishedKeysDocument().
set(AV_PUBLISHED_KEYS_FILE "${PROJECT_SOURCE_DIR}/keys/published_keys.json"
    CACHE FILEPATH "JSON document of the published Ed25519 keys that archives are checked against")

# The placeholder key of keys/published_keys.json has no private half anywhere: a build that
# trusts it verifies no real export. Said at configure time, as a warning only, so that
# development and test builds (which use it on purpose) still configure.
set(_av_placeholder_key "2c3a0cdbd23760c536ec109ae1ad9d23a6bb2ed47c04fec5f7ca6106d79e96b2")
if(EXISTS "${AV_PUBLISHED_KEYS_FILE}")
  file(READ "${AV_PUBLISHED_KEYS_FILE}" _av_keys_text)
  string(TOLOWER "${_av_keys_text}" _av_keys_text)
  string(FIND "${_av_keys_text}" "${_av_placeholder_key}" _av_placeholder_at)
  if(NOT _av_placeholder_at EQUAL -1)
    message(WARNING
      "The published key list ${AV_PUBLISHED_KEYS_FILE} holds the placeholder key "
      "bab25b917d7c, whose private half was destroyed (see keys/README.md): this build "
      "verifies no real export without --public-key. For a release, configure with "
      "-DAV_PUBLISHED_KEYS_FILE=PATH naming the platform's published production keys, or "
      "replace keys/published_keys.json with them.")
  endif()
endif()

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
