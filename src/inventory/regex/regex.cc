// Compiles patterns with PCRE2 and searches subjects with the result. The compiled code sits
// behind a shared pointer and is freed with the last Regex that holds it, while each search makes
// and frees match data of its own. The code unit width has to be defined before pcre2.h is
// included, because that header picks its 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "inventory/regex/regex.h"

#include <pcre2.h>

namespace tessellon::inventory::regex {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() {
    if (data) pcre2_match_data_free(data);
  }
  pcre2_match_data* data;
};

int run(const pcre2_code* code, std::string_view subject, pcre2_match_data* md) {
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md,
                     nullptr);
}

}  // namespace

Result<Regex, CompileError> Regex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error_code, buf, sizeof buf);
    return err(
        CompileError{reinterpret_cast<const char*>(buf), static_cast<std::size_t>(error_offset)});
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  auto shared = std::make_shared<Code>();
  shared->code = code;
  return Regex(std::move(shared), std::string(pattern));
}

bool Regex::search(std::string_view subject) const {
  MatchData md(code_->code);
  // Errors are negative too, so a subject that is not valid UTF-8 reads as no match.
  return run(code_->code, subject, md.data) >= 0;
}

std::optional<Captures> Regex::search_captures(std::string_view subject) const {
  MatchData md(code_->code);
  int rc = run(code_->code, subject, md.data);
  if (rc < 0) return std::nullopt;
  std::uint32_t groups = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  Captures caps(groups + 1);
  // rc is one more than the highest group that took part: (a)|(b)|(c) on "b" gives 3, so groups 0
  // and 2 are set, 1 is unset and 3 is never reached.
  for (std::uint32_t i = 0; i <= groups && i < static_cast<std::uint32_t>(rc); ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    // The views point into the subject, which must outlive the captures.
    caps[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
  }
  return caps;
}

}  // namespace tessellon::inventory::regex
