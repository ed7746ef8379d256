# Writes OUT, a C++ source defining av::archive::PublishedKeysDocument() that returns the bytes
# of the file IN exactly. Run as: cmake -DIN=... -DOUT=... -P embed_published_keys.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include \"archive/published_document.h\"\n\n"
  "namespace av::archive {\n"
  "namespace {\n"
  "constexpr char kDocument[] = {${bytes} '\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view PublishedKeysDocument() { return std::string_view(kDocument, ${size}); }\n\n"
  "}  // namespace av::archive\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
