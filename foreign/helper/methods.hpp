#pragma once

// The compression method behind a reader's refusal, named as people know it ("Deflate64"), so a
// file the helper cannot decode is reported with what it would take.

#include <cstdint>
#include <string>
#include <string_view>

namespace foreign::helper {

// 7-Zip's name of a 7z coder id; an id it does not know is shown in hexadecimal ("0x7777").
[[nodiscard]] std::string sevenzip_method_name(std::uint64_t id);

// The name of a zip compression method number; a number it does not know is shown as it is.
[[nodiscard]] std::string zip_method_name(std::uint64_t number);

// The method a refusal of the 7z or zip reader names ("Unknown codec ID: 40109", "Unsupported
// ZIP compression method (9: deflation-64-bit)"); empty when the text names none.
[[nodiscard]] std::string unsupported_method(std::string_view reader_text);

}  // namespace foreign::helper
