/*
 * Lays out each option of the help as a names column and a description column. help_width chooses
 * the total width, WrappingFormatter arranges one option within it, and wrap_words breaks both the
 * names and the description, counting a column for each byte.
 */
#include "cli/help_format.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace mmbench {

namespace {

constexpr std::size_t kPipeWidth = 80;
// Narrower terminals get the pipe's width: a description column of a few
// letters reads worse than lines that wrap.
constexpr std::size_t kNarrowest = 40;
// CLI11 indents a subcommand's options two columns more than its own.
constexpr std::size_t kSubcommandIndent = 2;

class WrappingFormatter : public CLI::Formatter {
 public:
  explicit WrappingFormatter(std::size_t width) : width_(width) {}

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    // make_option is not told whether the option sits under a subcommand, so the two columns are
    // given up either way: 80 becomes 78.
    const std::size_t width = width_ > kSubcommandIndent ? width_ - kSubcommandIndent : width_;
    const std::size_t column = get_column_width();
    std::vector<std::string> lines = wrap_words(
        "  " + make_option_name(opt, is_positional) + make_option_opts(opt), width, "      ");
    const std::string description = make_option_desc(opt);
    if (!description.empty()) {
      const std::string pad(column, ' ');
      // At 78 columns with the description at column 30 this leaves 48; the floor of 20 holds even
      // if lines then run past the terminal.
      std::vector<std::string> text =
          wrap_words(description, width > column + 20 ? width - column : 20, "");
      // The description starts beside the names only if they fit on one line with at least one
      // space to spare; otherwise it begins below them.
      if (lines.size() == 1 && lines.back().size() < column) {
        lines.back() += std::string(column - lines.back().size(), ' ') + text.front();
        text.erase(text.begin());
      }
      for (const std::string& line : text) lines.push_back(pad + line);
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

 private:
  std::size_t width_;
};

}  // namespace

std::size_t help_width() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col >= kNarrowest)
    return size.ws_col;
  return kPipeWidth;
}

std::vector<std::string> wrap_words(const std::string& text, std::size_t width,
                                    const std::string& indent) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  std::string paragraph;
  while (std::getline(paragraphs, paragraph)) {
    // The text's first line keeps its own leading spaces, every other the indent.
    const std::size_t start = std::min(paragraph.find_first_not_of(' '), paragraph.size());
    std::string line = lines.empty() ? paragraph.substr(0, start) : indent;
    bool has_word = false;
    std::istringstream words(paragraph.substr(start));
    std::string word;
    while (words >> word) {
      // The joining space counts: at width 10 `alpha beta` fits exactly and `gamma` moves down.
      // The has_word test keeps an overlong word from leaving an empty line before it.
      if (has_word && line.size() + 1 + word.size() > width) {
        lines.push_back(line);
        line = indent;
        has_word = false;
      }
      line += (has_word ? " " : "") + word;
      has_word = true;
    }
    lines.push_back(line);
  }
  // Empty text gives no paragraph at all; with this, callers can still use front() and back().
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::shared_ptr<CLI::Formatter> wrapping_formatter(std::size_t width) {
  return std::make_shared<WrappingFormatter>(width);
}

}  // namespace mmbench
