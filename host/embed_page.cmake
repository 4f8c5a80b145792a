# Turns the gateway's web page (INPUT, plain HTML) into a C++ source (OUTPUT)
# that holds it as one string, so the page stays editable as HTML.
file(READ "${INPUT}" page)
set(delimiter "qv_page")
string(FIND "${page}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text that ends the embedded string")
endif()
file(WRITE "${OUTPUT}.new"
  "// Made at build time from host/page.html; edit that file.\n"
  "#include \"host/page.hpp\"\n\n"
  "namespace host {\n\n"
  "std::string_view page_html() {\n"
  "    static constexpr char text[] = R\"${delimiter}(${page})${delimiter}\";\n"
  "    return {text, sizeof text - 1};\n"
  "}\n\n"
  "}  // namespace host\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
