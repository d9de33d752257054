// Links as the user pastes them: the http(s) links inside a text, and which video a link
// names, so that two forms of one link count as one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dabori {

// Every http:// or https:// link in the text, in order, with the punctuation that ends a
// sentence around it left out.
std::vector<std::string> links_in_text(std::string_view text);

// What a link names: "youtube:<id>" for any form of a YouTube video link (watch?v=,
// youtu.be/, shorts/, embed/, live/, extra parameters and all); otherwise the link without
// its fragment, with the scheme and host in lower case.
std::string video_key(std::string_view link);

}  // namespace dabori
