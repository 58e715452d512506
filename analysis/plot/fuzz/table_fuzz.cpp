// libFuzzer harness: column files of arbitrary bytes read as `kelvra plot`
// reads them, and the figures it would draw built (not rendered): with the
// default columns, with an error column asked for, and as a set with a
// readable y range. A refusal is an exception (the command's one line); a
// fault is a finding (a name line that did not match the rows once read past
// the column names). The seeds are heads of files the commands wrote from
// the shared run 32482.NXS (asymmetry, t0, fit curve, spectrum) and of an
// eval, and that name line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "analysis/plot/table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "table-fuzz-" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  using namespace analysis::plot;
  try {
    const Table t = read_table(path);
    try {
      (void)table_figure(t, nullptr, 2);
    } catch (const std::exception&) {  // a refusal: one line and exit 1 from the command
    }
    try {
      const Columns c{1, 2, 3};
      (void)table_figure(t, &c, 1);
    } catch (const std::exception&) {  // a refusal: one line and exit 1 from the command
    }
    try {
      TableStyle style;
      style.readable_y = true;
      style.view_pack = 3;
      style.x_range = std::make_pair(0.0, 10.0);
      (void)tables_figure({t, t}, {"a"}, nullptr, style);
      (void)tables_figure({t}, {}, nullptr, TableStyle{});
    } catch (const std::exception&) {  // a refusal: one line and exit 1 from the command
    }
  } catch (const std::exception&) {  // a refusal: one line and exit 1 from the command
  }
  std::remove(path.c_str());
  return 0;
}
