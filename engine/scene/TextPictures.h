// The bound on the memory of all pictures of text together, every label's and the text cache's,
// counted by bytes as each picture is made and given back when its last holder lets it go. A
// picture that would pass the bound is not made (its label shows no text) and is counted, so
// that a layout can be refused for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct _TTF_Font;

namespace engine {
class Image;

namespace fonts {

// Far above what the screens show at once (a few megabytes), far below what a machine has.
inline constexpr size_t kMaxTextPictureBytes = size_t{128} << 20;

// Bytes of the text pictures alive now.
[[nodiscard]] size_t textPictureBytes();
// Pictures refused for the bound since the process started.
[[nodiscard]] uint64_t refusedTextPictures();
// The bound in force (kMaxTextPictureBytes unless a test set another; 0 restores it).
[[nodiscard]] size_t textPictureLimit();
void setTextPictureLimitForTests(size_t bytes);

// White text of the font, lines broken at "\n", as a picture counted against the bound;
// nullptr when the font cannot draw it or it does not fit (*refused tells which).
std::shared_ptr<Image> makeTextPicture(_TTF_Font* font, const std::string& utf8, bool* refused);
// Counts a text left undrawn for the bound (after the caller's last attempt).
void noteTextPictureRefused();

} // namespace fonts
} // namespace engine
