// The scripts and the style sheet compiled into the program (see CMakeLists.txt).
#ifndef ANALYSIS_REPORT_EMBEDDED_H
#define ANALYSIS_REPORT_EMBEDDED_H

namespace analysis::report::embedded {
extern const char* const scripts;         // jQuery, Flot and page.js, one after the other
extern const char* const scripts_sha256;  // base64 of the SHA-256 of `scripts`
extern const char* const page_css;
}  // namespace analysis::report::embedded

#endif
