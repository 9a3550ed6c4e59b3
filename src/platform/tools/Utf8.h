// Cutting UTF-8 text to a number of bytes without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv {

// How many of the first bytes of the UTF-8 text to keep so that at most maxBytes remain and the
// cut lies between two characters: the whole text when it fits; else back from the first byte left
// out over the continuation bytes (10xxxxxx) of its character.
inline size_t Utf8CutLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text.size();
    }
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace kv
