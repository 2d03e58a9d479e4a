#pragma once
// The search of a file's bytes, or of one chunk of them, for a text under the
// rules of a text-mode line read: CR before LF dropped, lines cut into 99-byte
// pieces, a match counting only inside one piece. The confirming search and the
// search window both read through it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The first piece of the text that contains needle (exact, case-sensitive), as a
// text-mode read returns it: CR before LF dropped, its LF kept when it has one.
// bytes are a file's bytes as stored, or one chunk of them.
std::optional<std::string> FindPieceContaining(std::string_view bytes, std::string_view needle);

// Every piece of the text that contains needle, first to last, each once: its
// bytes as a text-mode read returns them without the LF (CR before LF dropped).
// needle is 1 to kPieceLength bytes without CR or LF. A match that straddles two
// pieces does not count. Returning true from found ends the search; the result
// tells whether it was ended so.
bool ForEachPieceContaining(std::string_view bytes, std::string_view needle,
                            const std::function<bool(std::string_view piece)>& found);

}  // namespace torvane
