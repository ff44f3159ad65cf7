// Reserving room for a text of many megabytes: the first write to each fresh page costs a page
// fault, and a message of 100 MB has 25,000 pages of 4 KB. Such a buffer asks the kernel for
// large pages where it offers them on request.
#pragma once

#include <cstddef>
#include <string>

namespace quillpost {

// text.reserve(size); for a large size the buffer's pages are large ones where the system allows.
void ReserveLarge(std::string& text, size_t size);

}  // namespace quillpost
