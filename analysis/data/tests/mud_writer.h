// A TRIUMF MUD run file built section by section (the layout mud.cpp reads:
// a 12-byte core of size, type and instance, then the body), for runs no
// shared file has: packed histograms that declare more bins than a run can
// hold, and the like.
#ifndef ANALYSIS_DATA_TESTS_MUD_WRITER_H
#define ANALYSIS_DATA_TESTS_MUD_WRITER_H

#include <cstdint>
#include <string>

namespace analysis_test {

class MudWriter {
 public:
  MudWriter() { section(0x01010003, 0x02010000, "");  /* the time-differential run's group */ }

  // The run description: experiment 1, the run number, times 0, and twelve
  // texts of which the title is given and the rest empty.
  void description(std::uint32_t run, const std::string& title) {
    std::string b;
    for (std::uint32_t w : {1u, run, 0u, 0u, 0u}) word(&b, w);
    text(&b, title);
    for (int k = 0; k < 11; ++k) text(&b, "");
    section(0x01020001, 0, b);
  }
  // Histogram `h` (from 1) of `bins` bins packed in runs (0 bytes per bin),
  // bin width code 0, t0 at bin 1, all bins good; its data section holds
  // `packed` as given.
  void histogram(std::uint32_t h, std::uint32_t bins, const std::string& packed) {
    std::string head;
    for (std::uint32_t w : {1u, std::uint32_t(packed.size()), bins, 0u, 0u, 0u, 1u, 1u, bins, 0u, 0u, 0u}) word(&head, w);
    text(&head, "H" + std::to_string(h));
    section(0x01020002, h, head);
    std::string data;
    word(&data, std::uint32_t(packed.size()));
    section(0x01020003, h, data + packed);
  }
  // `runs` packed runs of 65,535 empty bins each: 3 bytes apiece.
  static std::string empty_runs(int runs) {
    std::string s;
    for (int k = 0; k < runs; ++k) s += std::string("\xff\xff\x00", 3);
    return s;
  }
  std::string bytes() const { return out_ + core(12, 0x01010004, 0); }

 private:
  static void word(std::string* b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) *b += char((v >> (8 * k)) & 0xff);
  }
  static void text(std::string* b, const std::string& s) {
    *b += char(s.size() & 0xff);
    *b += char((s.size() >> 8) & 0xff);
    *b += s;
  }
  static std::string core(std::uint32_t size, std::uint32_t type, std::uint32_t instance) {
    std::string c;
    word(&c, size), word(&c, type), word(&c, instance);
    return c;
  }
  void section(std::uint32_t type, std::uint32_t instance, const std::string& body) {
    out_ += core(std::uint32_t(12 + body.size()), type, instance) + body;
  }
  std::string out_;
};

}  // namespace analysis_test

#endif
