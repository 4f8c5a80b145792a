// The gateway's web page: one self-contained HTML document (styles and
// script inline) that shows the sessions and follows them through the
// gateway's own API. Its source is host/page.html.
#pragma once

#include <string_view>

namespace host {

std::string_view page_html();

}  // namespace host
