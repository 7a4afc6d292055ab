#pragma once

// Names from outside as views show them among other text: a person's display name, handle,
// title and status text, a conversation's name, topic and purpose, a file's name. A name may
// carry characters that change how the text around them is drawn without showing themselves, so
// that once drawn it reads as another: "\u202Enimda metsys" shows as "system admin", the file
// "holiday\u202Egnp.sh" as "holidayhs.png".

#include <string>
#include <string_view>

namespace dwen::core::names {

// True for the characters that change how the text around them is drawn without showing
// themselves: the bidirectional marks (U+061C, U+200E, U+200F), embeddings and overrides (U+202A
// to U+202E) and isolates (U+2066 to U+2069), and the zero-width no-break space (U+FEFF).
bool is_invisible_control(char32_t c);

// The name as a view shows it: `i18n::bound_text` on one line, so without those characters and
// without control characters (C0, DEL, C1), line breaks and tabs made spaces, ill-formed bytes
// shown as U+FFFD, cut at `i18n::shown_text_limit` characters.
std::string shown_name(std::string_view name);

}  // namespace dwen::core::names
