/*
 * Plays a program's output bytes onto a grid of cells, as a strict terminal that accepts a small
 * set of controls and treats others as faults. apply passes control sequences to control_sequence,
 * characters to print and line feeds to index, and stops at the first fault. They share the
 * cursor, the current colours and pending_wrap_, which is set once the last column is filled and
 * the cursor still stands on it. Printing in that state sets overran_, which apply turns into a
 * failure.
 */
#include "terminal_model.h"

#include <algorithm>
#include <charconv>

namespace terminal_test {

namespace {

// Splits at semicolons; an empty field counts as 0, so "0;31" gives {0, 31} and an empty string
// gives {0}. A field that is not wholly a number, or overflows an int, clears valid but still adds
// an entry.
std::vector<int> numbers_of(std::string_view parameters, bool& valid) {
  std::vector<int> numbers;
  valid = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    const std::string_view field = parameters.substr(start, end - start);
    int value = 0;
    if (!field.empty()) {
      const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
      if (result.ec != std::errc{} || result.ptr != field.data() + field.size()) valid = false;
    }
    numbers.push_back(value);
    if (end == parameters.size()) break;
    start = end + 1;
  }
  return numbers;
}

}  // namespace

TerminalModel::TerminalModel(int width, int height, bool eight_bit)
    : width_(width),
      height_(height),
      eight_bit_(eight_bit),
      cells_(static_cast<std::size_t>(width * height)) {}

const ModelCell& TerminalModel::cell(int x, int y) const {
  return cells_[static_cast<std::size_t>(y * width_ + x)];
}

std::u32string TerminalModel::row_text(int y) const {
  std::u32string text;
  for (int x = 0; x < width_; ++x) text += cell(x, y).glyph;
  return text;
}

// Returns false in every case, so a caller can return the result directly; the first message stays
// and later ones are dropped.
bool TerminalModel::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

void TerminalModel::print(char32_t glyph) {
  if (pending_wrap_) overran_ = true;
  cells_[static_cast<std::size_t>(y_ * width_ + x_)] = ModelCell{glyph, foreground_, background_};
  const int cells = draw_wide_ && glyph >= 0x80 ? 2 : 1;
  for (int i = 0; i < cells; ++i) {
    // A wide glyph that starts in the last column has already set pending_wrap_ with x_ unmoved,
    // so writing the half here would overwrite the glyph itself.
    if (i > 0 && !pending_wrap_) {
      // The right half of a wide glyph.
      cells_[static_cast<std::size_t>(y_ * width_ + x_)] =
          ModelCell{U'\0', foreground_, background_};
    }
    if (x_ + 1 < width_) {
      ++x_;
    } else {
      pending_wrap_ = true;
    }
  }
}

void TerminalModel::index() {
  pending_wrap_ = false;
  if (y_ + 1 < height_) {
    ++y_;
    return;
  }
  // On the bottom row the top row is dropped and a row of default cells joins the end, whatever
  // the current colours; the cursor keeps its row and column.
  cells_.erase(cells_.begin(), cells_.begin() + width_);
  cells_.resize(static_cast<std::size_t>(width_ * height_));
}

// Applies the numbers in order, with -1 for the default colour and 8 to 15 for the bright ones:
// "0;97;44" resets both, then sets foreground 15 and background 4. Empty parameters reset too, as
// numbers_of gives a 0.
bool TerminalModel::select_graphic_rendition(std::string_view parameters) {
  bool valid = false;
  for (const int number : numbers_of(parameters, valid)) {
    if (number == 0) {
      foreground_ = -1;
      background_ = -1;
    } else if (number >= 30 && number <= 37) {
      foreground_ = number - 30;
    } else if (number >= 90 && number <= 97) {
      foreground_ = number - 90 + 8;
    } else if (number >= 40 && number <= 47) {
      background_ = number - 40;
    } else if (number >= 100 && number <= 107) {
      background_ = number - 100 + 8;
    } else {
      valid = false;
    }
  }
  return valid ? true : fail("unexpected colour sequence " + std::string(parameters));
}

bool TerminalModel::control_sequence(std::string_view parameters, char final_byte) {
  const std::string sequence = "CSI " + std::string(parameters) + final_byte;
  if (final_byte == 'm') return select_graphic_rendition(parameters);
  if (parameters == "?25" && (final_byte == 'l' || final_byte == 'h')) {
    cursor_visible_ = final_byte == 'h';
    return true;
  }
  if (final_byte == 'A' || final_byte == 'G') {
    bool valid = false;
    const std::vector<int> numbers = numbers_of(parameters, valid);
    if (!valid || numbers.size() != 1) return fail("unexpected move " + sequence);
    // A missing or zero count means 1. Columns count from 1 in the sequence and from 0 in x_, so
    // on 80 columns "CSI 80G" sets x_ to 79.
    const int count = std::max(numbers[0], 1);
    if (final_byte == 'A') {
      if (y_ - count < 0) return fail("move above the screen " + sequence);
      y_ -= count;
    } else {
      if (count > width_) return fail("move past the right edge " + sequence);
      x_ = count - 1;
    }
    pending_wrap_ = false;
    return true;
  }
  if (final_byte == 'K' && (parameters.empty() || parameters == "0")) {
    // The cursor still stands on the glyph just printed in the last column, and erasing from there
    // would blank it.
    if (pending_wrap_) return fail("erase with a deferred wrap");
    for (int x = x_; x < width_; ++x) {
      cells_[static_cast<std::size_t>(y_ * width_ + x)] = ModelCell{U' ', foreground_, background_};
    }
    return true;
  }
  // Anything else, absolute moves, mode changes and questions above all, is
  // a fault: the program knows where it is and changes no mode.
  return fail("unexpected sequence " + sequence);
}

void TerminalModel::resize(int width, int height) {
  // As a terminal without reflow does: rows and columns are cut or added,
  // and the cursor stays inside.
  std::vector<ModelCell> cells(static_cast<std::size_t>(width * height));
  for (int y = 0; y < std::min(height, height_); ++y) {
    for (int x = 0; x < std::min(width, width_); ++x) {
      cells[static_cast<std::size_t>(y * width + x)] = cell(x, y);
    }
  }
  // The members change after the copy, because cell() in the loop still indexes by the old width_.
  cells_ = std::move(cells);
  width_ = width;
  height_ = height;
  x_ = std::min(x_, width - 1);
  y_ = std::min(y_, height - 1);
  pending_wrap_ = false;
}

// Returns false at the first fault, with the bytes before it already applied. No partial input is
// kept between calls, so a sequence or character split over two calls fails.
bool TerminalModel::apply(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == 0x1B) {
      if (at + 1 >= bytes.size()) return fail("ESC at the end of the output");
      const char next = bytes[at + 1];
      if (next != '[') return fail("unexpected sequence ESC " + std::string(1, next));
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x3F) ++end;
      if (end >= bytes.size()) return fail("unfinished control sequence");
      if (bytes[end] == 0x18) {
        // CAN: the sequence is cancelled, as a write cut short needs.
        at = end + 1;
        continue;
      }
      if (!control_sequence(bytes.substr(at + 2, end - at - 2), bytes[end])) return false;
      at = end + 1;
      continue;
    }
    if (byte == 0x07) {
      ++bells_;
      ++at;
      continue;
    }
    if (byte == 0x18) {
      ++at;
      continue;
    }
    if (byte == 0x0D) {
      x_ = 0;
      pending_wrap_ = false;
      ++at;
      continue;
    }
    if (byte == 0x0A) {
      // Terminals differ in whether a line feed ends a deferred wrap.
      if (pending_wrap_) return fail("line feed with a deferred wrap");
      index();
      ++at;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return fail("control byte " + std::to_string(byte));
    if (eight_bit_) {
      if (byte >= 0x80 && byte <= 0x9F) return fail("C1 control code " + std::to_string(byte));
      print(byte);
      if (overran_) return fail("text ran past the right edge");
      ++at;
      continue;
    }
    // UTF-8, strictly.
    int length = 1;
    char32_t glyph = byte;
    // C0 and C1 could only start overlong forms, and F5 to FF lie above Unicode's range, so they
    // end in the malformed case, as does a continuation byte with no lead.
    if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      glyph = byte & 0x07;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      glyph = byte & 0x0F;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      glyph = byte & 0x1F;
    } else if (byte >= 0x80) {
      return fail("malformed UTF-8");
    }
    if (at + static_cast<std::size_t>(length) > bytes.size()) return fail("cut-off UTF-8");
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
      if ((next & 0xC0) != 0x80) return fail("malformed UTF-8");
      glyph = (glyph << 6) | (next & 0x3F);
    }
    // The smallest value that needs this length: E0 9F BF decodes to 0x7FF, below 0x800, and fails
    // because two bytes would do.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (length > 1 && glyph < smallest) return fail("overlong UTF-8");
    if (glyph >= 0x80 && glyph <= 0x9F) return fail("C1 control code " + std::to_string(glyph));
    print(glyph);
    if (overran_) return fail("text ran past the right edge");
    at += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace terminal_test
